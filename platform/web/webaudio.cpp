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

#include "platform/web/webface.h"

namespace {

constexpr int queuemax = 16;
constexpr std::uint64_t bytespertick = 44100 / 60 * 4;
constexpr double bytespermillisecond = 176.4;

struct wavestate {
  bool open = false;
  WAVEHDR* queue[queuemax] = {};
  int head = 0;
  int count = 0;
  std::uint64_t finished = 0;
  std::uint32_t sent = 0;  // blocks handed to the worklet
  bool playing = false;    // the worklet has been told to start
  std::uint32_t caughtat = 0;  // the worklet's count of played blocks at the last catch-up
  std::uint32_t catchups = 0;

  // The clock, in bytes of sound since the device was first opened.
  std::uint64_t now = 0;
  bool flipping = false;
  std::uint64_t flipbase = 0;  // the clock at the display's tick 0
  double freesince = 0;        // page time at which the clock ran free...
  std::uint64_t freebase = 0;  // ...and where it stood then
  bool started = false;
  std::uint64_t position = 0;  // the clock byte the device has played up to
  DWORD headdone = 0;          // bytes of the head block played
};

wavestate wave;

void setflags(WAVEHDR* h, DWORD set, DWORD clear) { h->dwFlags = (h->dwFlags & ~clear) | set; }

void finishhead() {
  setflags(wave.queue[wave.head], WHDR_DONE, WHDR_INQUEUE);
  wave.head = (wave.head + 1) % queuemax;
  --wave.count;
  wave.headdone = 0;
  ++wave.finished;
}

// Plays the queue up to the clock; a dry device just lets the time pass.
void advanceto(std::uint64_t target) {
  if (target <= wave.now) return;
  wave.now = target;
  while (wave.started && wave.count > 0 && wave.position < target) {
    WAVEHDR* h = wave.queue[wave.head];
    const std::uint64_t left = h->dwBufferLength - wave.headdone;
    const std::uint64_t n = left < target - wave.position ? left : target - wave.position;
    wave.headdone += static_cast<DWORD>(n);
    wave.position += n;
    if (wave.headdone == h->dwBufferLength) finishhead();
  }
  if (wave.count == 0) wave.position = target;
}

HWAVEOUT devicehandle() { return reinterpret_cast<HWAVEOUT>(&wave); }

}  // namespace

void webwavefollowflips() {
  wave.flipping = true;
  wave.flipbase = wave.now;
}

void webwaveflip(std::uint64_t flip) {
  if (wave.flipping) advanceto(wave.flipbase + (flip + 1) * bytespertick);
}

void webwavefreerun() {
  if (!wave.flipping) return;
  wave.flipping = false;
  wave.freesince = webnow();
  wave.freebase = wave.now;
}

void webwavepoll() {
  if (wave.flipping) {
    // The worklet is down to its last block: the head block is done now,
    // once for each block it plays, as the pump then writes the next.
    const std::uint32_t played = aqwaveplayed();
    if (wave.playing && wave.count > 0 && played != wave.caughtat && wave.sent - played <= 1) {
      wave.caughtat = played;
      const std::uint64_t jump = wave.queue[wave.head]->dwBufferLength - wave.headdone;
      wave.flipbase += jump;
      advanceto(wave.now + jump);
      aqwavecaughtup(++wave.catchups);
    }
    return;
  }
  if (wave.count > 0) webwavestart();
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

MMRESULT WINAPI waveOutOpen(LPHWAVEOUT device, UINT, LPCWAVEFORMATEX format, DWORD_PTR, DWORD_PTR,
                            DWORD) {
  if (!device || !format) return MMSYSERR_ERROR;
  if (format->wFormatTag != WAVE_FORMAT_PCM || format->nChannels != 2 ||
      format->nSamplesPerSec != 44100 || format->wBitsPerSample != 16)
    return WAVERR_BADFORMAT;
  if (wave.open) return MMSYSERR_ALLOCATED;
  if (!aqwaveopen()) return MMSYSERR_BADDEVICEID;
  wave.open = true;
  wave.head = wave.count = 0;
  wave.started = false;
  wave.playing = false;
  wave.caughtat = aqwaveplayed();
  if (!wave.flipping) {
    wave.freesince = webnow();
    wave.freebase = wave.now;
  }
  *device = devicehandle();
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT) {
  if (device != devicehandle() || !header) return MMSYSERR_INVALHANDLE;
  setflags(header, WHDR_PREPARED, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT) {
  if (device != devicehandle() || !wave.open) return MMSYSERR_INVALHANDLE;
  if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (wave.count == queuemax) return MMSYSERR_NOMEM;
  if (!wave.started) {
    // The sound starts with the first byte the device is given.
    wave.started = true;
    wave.position = wave.now;
  } else if (wave.count == 0) {
    wave.position = wave.now;
  }
  setflags(header, WHDR_INQUEUE, WHDR_DONE);
  wave.queue[(wave.head + wave.count) % queuemax] = header;
  ++wave.count;
  aqwavesend(header->lpData, header->dwBufferLength);
  ++wave.sent;
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT) {
  if (device != devicehandle() || !header) return MMSYSERR_INVALHANDLE;
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  setflags(header, 0, WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutReset(HWAVEOUT device) {
  if (device != devicehandle()) return MMSYSERR_INVALHANDLE;
  // What is still queued comes back done, unplayed. The worklet plays a
  // little behind the device: what the device has played by its clock it
  // still plays out; only the blocks still queued here are dropped there.
  const std::uint32_t played = aqwaveplayed();
  const auto queued = static_cast<std::uint32_t>(wave.count);
  aqwavereset(queued);
  wave.sent = wave.sent - played > queued ? wave.sent - queued : played;
  wave.caughtat = played;
  while (wave.count > 0) finishhead();
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutClose(HWAVEOUT device) {
  if (device != devicehandle() || !wave.open) return MMSYSERR_INVALHANDLE;
  if (wave.count > 0) return WAVERR_STILLPLAYING;
  wave.open = false;
  aqwaveclose();
  return MMSYSERR_NOERROR;
}
