// The null face: every hook of facehooks.h answered with as little as the
// show accepts, no window, no picture, no sound. It is the face to copy when
// starting another: each hook here is where the new platform's call goes.
// A display that is always there and never lost, a wave device that plays
// each block the moment it is written (so the show's sound runs unpaced),
// a message box that prints its text. Like every face it flips for ever in
// the show's last phase; its test build (AQ_NULLLASTFLIPS) loses the screen
// for good that many flips into it, which ends the show.
#include "platform/null/nullface.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/posix/facehooks.h"
#include "platform/posix/wavequeue.h"

namespace {

struct nullstate {
  // Main thread: the display.
  std::int32_t flips = 0;
  std::int32_t laststart = -1;  // the flip count as the last phase began
  bool pumped = false;          // the message queue looked at since the last lock
  bool boxshown = false;
  // The show's thread and the audio thread: the wave device.
  std::atomic<bool> open{false};
  std::atomic<std::uint64_t> played{0};
};

nullstate s;

HWAVEOUT devicehandle() { return reinterpret_cast<HWAVEOUT>(&s); }

}  // namespace

#ifdef AQ_NULLTESTBUILD
nullfigures nullresult() {
  return {s.flips, s.laststart, s.played.load(), s.open.load(), s.boxshown};
}
#endif

// ---- the window -------------------------------------------------------------

bool facecreatewindow(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int) { return true; }

void facepumpevents() { s.pumped = true; }

void facesetcursor(HCURSOR) {}

// ---- the display ------------------------------------------------------------

HRESULT faceopendisplay() { return DD_OK; }
HRESULT faceexclusive() { return DD_OK; }
void facedesktop() {}
HRESULT facesetmode() { return DD_OK; }
HRESULT facemakepair() { return DD_OK; }
bool faceback() { return false; }
void faceshow(const std::uint16_t*) { ++s.flips; }
void facegone() {}
void faceclosedisplay() {}

bool facelost() {
  // A lock with no look at the message queue since the last one: the frame
  // routine has stopped returning, so the show is in its last phase.
  if (!s.pumped && s.laststart < 0 && s.flips > 0) s.laststart = s.flips;
  s.pumped = false;
#ifdef AQ_NULLLASTFLIPS
  return s.laststart >= 0 && s.flips - s.laststart >= AQ_NULLLASTFLIPS;
#else
  return false;
#endif
}

// ---- the wave device --------------------------------------------------------

MMRESULT facewaveopen(LPHWAVEOUT device, UINT, LPCWAVEFORMATEX format, DWORD_PTR, DWORD_PTR,
                      DWORD) {
  if (!device || !format) return MMSYSERR_ERROR;
  if (!wavecdformat(format)) return WAVERR_BADFORMAT;
  if (s.open.exchange(true)) return MMSYSERR_ALLOCATED;
  *device = devicehandle();
  return MMSYSERR_NOERROR;
}

MMRESULT facewaveprepare(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  return device == devicehandle() ? waveprepare(header, size) : MMSYSERR_INVALHANDLE;
}

MMRESULT facewaveunprepare(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  return device == devicehandle() ? waveunprepare(header, size) : MMSYSERR_INVALHANDLE;
}

// Played at once: queued and taken whole, so the block is done as it returns.
MMRESULT facewavewrite(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  if (device != devicehandle()) return MMSYSERR_INVALHANDLE;
  wavequeue queue;
  const MMRESULT result = queue.write(header, size);
  if (result != MMSYSERR_NOERROR) return result;
  while (!queue.empty()) {
    bool finished = false;
    s.played +=
        queue.playhead(header->dwBufferLength, finished, [](const unsigned char*, std::size_t) {});
  }
  return MMSYSERR_NOERROR;
}

MMRESULT facewavereset(HWAVEOUT device) {
  return device == devicehandle() ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT facewaveclose(HWAVEOUT device) {
  if (device != devicehandle()) return MMSYSERR_INVALHANDLE;
  s.open = false;
  return MMSYSERR_NOERROR;
}

void facesleep(DWORD milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// ---- the message box --------------------------------------------------------

int facemessagebox(HWND, LPCSTR text, LPCSTR caption, UINT) {
  std::fprintf(stderr, "amberquillon-null: the show says \"%s\" (%s)\n", text ? text : "",
               caption ? caption : "");
  s.boxshown = true;
  return 1;  // IDOK
}
