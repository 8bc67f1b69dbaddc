// The web face's wave device: waveOut over the page's AudioWorklet, which
// plays 44100 Hz 16-bit stereo blocks in the order they are written, each
// handed on as it is written. The device keeps its own clock, the flips':
// while the show flips, each flip is one 60 Hz tick of sound (735 sample
// frames), and blocks are done as the clock passes their ends. So the sound
// moves in step with the pictures, as on a machine whose sound and display
// share one clock, and the turn of the pump that first sees musicon or
// noiseon is the same on every run, late flips or not. The worklet plays on
// the audio hardware's clock; the three or four blocks queued ahead of it
// take up the difference (it starts with the first picture shown, when the
// clock does), and should flips fall so far behind that it is down to its
// last block, the clock catches up by that block rather than leave a gap.
// Once the display is gone the clock runs on the page's time, so the queued
// sound plays out.
#include <cmath>

#include "platform/posix/wavequeue.h"
#include "platform/web/webface.h"

namespace {

constexpr std::uint64_t bytespertick = 44100 / 60 * 4;
constexpr double bytespermillisecond = 176.4;

struct wavestate {
  bool open = false;
  clockedwave device;  // its clock in bytes of sound since it was first opened
  std::uint64_t finished = 0;
  std::uint32_t sent = 0;      // blocks handed to the worklet
  bool playing = false;        // the worklet has been told to start
  std::uint32_t caughtat = 0;  // the worklet's count of played blocks at the last catch-up
  std::uint32_t catchups = 0;

  bool flipping = false;
  std::uint64_t flipbase = 0;  // the clock at the display's tick 0
  double freesince = 0;        // page time at which the clock ran free...
  std::uint64_t freebase = 0;  // ...and where it stood then
};

wavestate wave;

// The worklet has every block already: the clock only marks them done.
void advanceto(std::uint64_t target) {
  wave.device.advanceto(
      target, [](const unsigned char*, std::size_t) {}, [] { ++wave.finished; });
}

HWAVEOUT devicehandle() { return reinterpret_cast<HWAVEOUT>(&wave); }
bool isopen(HWAVEOUT device) { return device == devicehandle() && wave.open; }

}  // namespace

void webwavefollowflips() {
  wave.flipping = true;
  wave.flipbase = wave.device.now;
}

void webwaveflip(std::uint64_t flip) {
  if (wave.flipping) advanceto(wave.flipbase + (flip + 1) * bytespertick);
}

void webwavefreerun() {
  if (!wave.flipping) return;
  wave.flipping = false;
  wave.freesince = webnow();
  wave.freebase = wave.device.now;
}

void webwavepoll() {
  if (wave.flipping) {
    // The worklet is down to its last block: the head block is done now,
    // once for each block it plays, as the pump then writes the next.
    const std::uint32_t played = aqwaveplayed();
    if (wave.playing && !wave.device.queue.empty() && played != wave.caughtat &&
        wave.sent - played <= 1) {
      wave.caughtat = played;
      const std::uint64_t jump = wave.device.queue.headleft();
      wave.flipbase += jump;
      advanceto(wave.device.now + jump);
      aqwavecaughtup(++wave.catchups);
    }
    return;
  }
  if (!wave.device.queue.empty()) webwavestart();
  const double elapsed = webnow() - wave.freesince;
  if (elapsed <= 0) return;
  const auto bytes = static_cast<std::uint64_t>(std::floor(elapsed * bytespermillisecond / 4)) * 4;
  advanceto(wave.freebase + bytes);
}

std::uint64_t webwavefinished() { return wave.finished; }

void webwavestart() {
  if (!wave.open || wave.playing) return;
  wave.playing = true;
  aqwavestart();
}

MMRESULT facewaveopen(LPHWAVEOUT device, UINT, LPCWAVEFORMATEX format, DWORD_PTR, DWORD_PTR,
                      DWORD) {
  if (!device || !format) return MMSYSERR_ERROR;
  if (!wavecdformat(format)) return WAVERR_BADFORMAT;
  if (wave.open) return MMSYSERR_ALLOCATED;
  if (!aqwaveopen()) return MMSYSERR_BADDEVICEID;
  wave.open = true;
  wave.device.started = false;
  wave.playing = false;
  wave.caughtat = aqwaveplayed();
  if (!wave.flipping) {
    wave.freesince = webnow();
    wave.freebase = wave.device.now;
  }
  *device = devicehandle();
  return MMSYSERR_NOERROR;
}

MMRESULT facewaveprepare(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  return device == devicehandle() ? waveprepare(header, size) : MMSYSERR_INVALHANDLE;
}

MMRESULT facewavewrite(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  if (!isopen(device)) return MMSYSERR_INVALHANDLE;
  // A dry spell is the worklet's to fill: it plays what it has, as it comes.
  std::uint64_t idle = 0;
  const MMRESULT result = wave.device.write(header, size, idle);
  if (result != MMSYSERR_NOERROR || !header->dwBufferLength) return result;
  aqwavesend(header->lpData, header->dwBufferLength);
  ++wave.sent;
  return result;
}

MMRESULT facewaveunprepare(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  return device == devicehandle() ? waveunprepare(header, size) : MMSYSERR_INVALHANDLE;
}

MMRESULT facewavereset(HWAVEOUT device) {
  if (device != devicehandle()) return MMSYSERR_INVALHANDLE;
  // What is still queued comes back done, unplayed. The worklet plays a
  // little behind the device: what the device has played by its clock it
  // still plays out; only the blocks still queued here are dropped there.
  const std::uint32_t played = aqwaveplayed();
  const auto queued = static_cast<std::uint32_t>(wave.device.queue.queued());
  aqwavereset(queued);
  wave.sent = wave.sent - played > queued ? wave.sent - queued : played;
  wave.caughtat = played;
  wave.finished += static_cast<std::uint64_t>(wave.device.queue.reset());
  return MMSYSERR_NOERROR;
}

MMRESULT facewaveclose(HWAVEOUT device) {
  if (!isopen(device)) return MMSYSERR_INVALHANDLE;
  if (!wave.device.queue.empty()) return WAVERR_STILLPLAYING;
  wave.open = false;
  aqwaveclose();
  return MMSYSERR_NOERROR;
}
