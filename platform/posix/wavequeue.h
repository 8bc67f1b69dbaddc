// waveOut's queue for the faces that are not Windows: the show's blocks
// played in the order written, each marked done once its last byte has been
// played, the header's flags and the errors as the device gives them. The
// face plays the queue as its sound card asks for bytes (the SDL port) or as
// a clock of its own passes (clockedwave: the capture, the web). Not locked:
// where another thread plays, the face holds its lock around every call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// The one format the faces play: 44100 Hz 16-bit stereo PCM.
bool wavecdformat(LPCWAVEFORMATEX format);
// Sets and clears flags of a header the show may be reading on another thread.
void setwaveflags(LPWAVEHDR header, DWORD set, DWORD clear);
// waveOutPrepareHeader and waveOutUnprepareHeader, past the device's handle.
MMRESULT waveprepare(LPWAVEHDR header, UINT size);
MMRESULT waveunprepare(LPWAVEHDR header, UINT size);

class wavequeue {
 public:
  // waveOutWrite past the device's handle: queued, or done at once if empty.
  MMRESULT write(LPWAVEHDR header, UINT size);
  // Plays up to most bytes of the head block, handing them to take(bytes, n);
  // the bytes played, and whether that finished the block (it is done).
  template <typename taker>
  std::size_t playhead(std::size_t most, bool& finished, taker&& take) {
    LPWAVEHDR h = queue[head];
    const std::size_t left = h->dwBufferLength - headdone;
    const std::size_t n = left < most ? left : most;
    take(reinterpret_cast<const unsigned char*>(h->lpData) + headdone, n);
    headdone += static_cast<DWORD>(n);
    finished = headdone == h->dwBufferLength;
    if (finished) pophead();
    return n;
  }
  // Gives every queued block back done, unplayed; how many there were.
  int reset();
  bool empty() const { return count == 0; }
  int queued() const { return count; }
  // Bytes of the head block still to play.
  DWORD headleft() const { return queue[head]->dwBufferLength - headdone; }

 private:
  static constexpr int capacity = 64;
  void pophead();
  LPWAVEHDR queue[capacity] = {};
  int head = 0;
  int count = 0;
  DWORD headdone = 0;  // bytes of the head block already played
};

// A wave device on a clock of its own rather than a sound card's: the clock
// counts bytes of sound, and the device plays its queue as the clock passes,
// from the first byte it is given. Time it stands dry it plays nothing: the
// next block begins where the clock is then, and the face is told the gap.
struct clockedwave {
  wavequeue queue;
  bool started = false;
  std::uint64_t now = 0;       // the clock
  std::uint64_t position = 0;  // the clock byte the device has played up to

  // waveOutWrite; idle: the clock bytes the device stood dry before this block.
  MMRESULT write(LPWAVEHDR header, UINT size, std::uint64_t& idle);
  // The clock bytes since the device last played, which it now passes over.
  std::uint64_t skipidle() {
    const std::uint64_t gap = now - position;
    position = now;
    return gap;
  }
  // Runs the clock to target, playing as it goes: take(bytes, n) as the queue's
  // playhead, and finished() after each block done, with the clock standing
  // at its end (the face may let the show write its next block there).
  template <typename taker, typename finisher>
  void advanceto(std::uint64_t target, taker&& take, finisher&& finished) {
    if (target <= now) return;
    while (started && !queue.empty() && position < target) {
      bool done = false;
      position += queue.playhead(static_cast<std::size_t>(target - position), done, take);
      now = position;
      if (done) finished();
    }
    now = target;
  }
};
