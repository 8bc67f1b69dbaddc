// The web face's wave device: waveOut over the page's AudioWorklet, which
// plays 44100 Hz 16-bit stereo blocks in the order they are written. Each
// block goes to the worklet as it is written and comes back as played; the
// header is marked done when the scheduler next looks (after every fiber's
// turn and every turn of the browser). The worklet counts the gaps.
#include "platform/web/webface.h"

namespace {

constexpr int queuemax = 16;

struct queued {
  WAVEHDR* header;
  std::uint32_t id;
};

struct wavestate {
  bool open = false;
  queued queue[queuemax] = {};
  int head = 0;
  int count = 0;
  std::uint32_t nextid = 1;
};

wavestate wave;

void setflags(WAVEHDR* h, DWORD set, DWORD clear) {
  h->dwFlags = (h->dwFlags & ~clear) | set;
}

void finishhead() {
  setflags(wave.queue[wave.head].header, WHDR_DONE, WHDR_INQUEUE);
  wave.head = (wave.head + 1) % queuemax;
  --wave.count;
}

HWAVEOUT devicehandle() { return reinterpret_cast<HWAVEOUT>(&wave); }

}  // namespace

void webwavepoll() {
  for (int id = aqwavedone(); id >= 0; id = aqwavedone()) {
    // Played blocks come back in order; one a reset already gave back is old news.
    if (wave.count > 0 && wave.queue[wave.head].id == static_cast<std::uint32_t>(id))
      finishhead();
  }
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
  setflags(header, WHDR_INQUEUE, WHDR_DONE);
  const std::uint32_t id = wave.nextid++;
  wave.queue[(wave.head + wave.count) % queuemax] = {header, id};
  ++wave.count;
  aqwavesend(header->lpData, header->dwBufferLength, id);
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
  // What is still queued comes back done, unplayed.
  aqwavereset();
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
