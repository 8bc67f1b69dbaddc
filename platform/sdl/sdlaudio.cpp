// The SDL2 face's waveOut: one output at 44100 Hz, 16-bit stereo, whose
// callback plays the queued wave headers in order and marks each done as
// its last byte leaves. SDL converts for devices that want another format.
// The period is a power of two, which the dummy driver needs to keep time.
// A dry queue plays silence; a gap is counted when sound comes again.
// A device that takes bytes as fast as they come (ALSA's null and file
// plugins) is held to real time by the callback itself.
// Sleep is here too: the show sleeps only while it waits for its blocks.
// The test build (AQ_SDLTESTBUILD) reports the counts on close and lets its
// tests hold the callback off.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/posix/posix.h"
#include "platform/posix/wavequeue.h"
#include "platform/sdl/sdlface.h"

namespace {

constexpr int period = 1024;  // sample frames per callback
constexpr double bytespersecond = 44100 * 4;

struct wavedevice {
  SDL_AudioDeviceID id = 0;
  // The queue's lock, not SDL's: the callback holds SDL's through the
  // wait in pace, and SDL's own thread takes it again at once after, so a
  // writer waiting on it would hardly ever get in.
  std::mutex lock;
  // Under the lock:
  wavequeue queue;
  bool started = false;  // a block has come since the open or the last reset
  bool dry = false;      // ran out since then
  // Read by the main thread as it closes, written by the callback.
  std::atomic<std::uint64_t> callbacks{0};
  std::atomic<std::uint64_t> lastsound{0};  // the last callback that carried sound
  std::atomic<std::uint64_t> played{0};
  std::atomic<int> underruns{0};
  // The callback's own: when it first ran and what it has handed on since.
  Uint64 pacestart = 0;
  double pacedseconds = 0;
};

wavedevice device;

HWAVEOUT handleof() { return reinterpret_cast<HWAVEOUT>(&device); }
bool isours(HWAVEOUT h) { return h == handleof() && device.id != 0; }

// Holds the callback while the device is more than a lead ahead of the
// counter. A real device stays well inside it: SDL's drivers fill their
// first buffers at once, and a card's crystal may run a little fast, a
// thousandth at most, which the lead grows by.
void pace(int len) {
  const Uint64 now = SDL_GetPerformanceCounter();
  const auto frequency = static_cast<double>(SDL_GetPerformanceFrequency());
  if (device.pacestart == 0) device.pacestart = now;
  const double elapsed = static_cast<double>(now - device.pacestart) / frequency;
  const double lead = 0.4 + elapsed / 1000;
  // A device held or slow for a while banks no time to rush through later.
  if (device.pacedseconds < elapsed - lead) device.pacedseconds = elapsed - lead;
  device.pacedseconds += len / bytespersecond;
  const double ahead = device.pacedseconds - elapsed - lead;
  if (ahead > 0)
    std::this_thread::sleep_for(std::chrono::duration<double>(ahead < 0.1 ? ahead : 0.1));
}

void SDLCALL fill(void*, Uint8* stream, int len) {
  pace(len);
  const std::lock_guard<std::mutex> held(device.lock);
  const std::uint64_t n = device.callbacks.load(std::memory_order_relaxed) + 1;
  std::size_t at = 0;
  const auto length = static_cast<std::size_t>(len);
  bool sound = false;
  while (at < length) {
    if (device.queue.empty()) {
      std::memset(stream + at, 0, length - at);
      if (device.started) device.dry = true;
      break;
    }
    bool finished = false;
    at += device.queue.playhead(length - at, finished,
                                [stream, at](const unsigned char* bytes, std::size_t take) {
                                  std::memcpy(stream + at, bytes, take);
                                  device.played.fetch_add(take, std::memory_order_relaxed);
                                });
    sound = true;
  }
  if (sound) device.lastsound.store(n, std::memory_order_relaxed);
  device.callbacks.store(n, std::memory_order_release);
}

// Gives every queued block back as done, unplayed.
void dropqueue() {
  device.queue.reset();
  device.started = false;
  device.dry = false;
}

}  // namespace

#ifdef AQ_SDLTESTBUILD
int sdlunderruns() { return device.underruns.load(); }
std::uint64_t sdlbytesplayed() { return device.played.load(); }

void sdlholdwave(bool hold) {
  if (device.id) SDL_PauseAudioDevice(device.id, hold ? 1 : 0);
}

bool sdlwavedry() {
  if (!device.id) return true;
  device.lock.lock();
  const bool dry = device.dry;
  device.lock.unlock();
  return dry;
}
#endif

MMRESULT facewaveopen(LPHWAVEOUT out, UINT id, LPCWAVEFORMATEX format, DWORD_PTR callback,
                      DWORD_PTR, DWORD flags) {
  if (!out || !format || id != WAVE_MAPPER || callback || flags != CALLBACK_NULL)
    return MMSYSERR_ERROR;
  if (!wavecdformat(format)) return WAVERR_BADFORMAT;
  if (device.id) return MMSYSERR_ALLOCATED;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "amberquillon: no sound: %s\n", SDL_GetError());
    return MMSYSERR_BADDEVICEID;
  }
  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = 44100;
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = period;
  want.callback = fill;
  SDL_AudioSpec have;
  dropqueue();
  device.callbacks = device.lastsound = device.played = 0;
  device.underruns = 0;
  device.pacestart = 0;
  device.pacedseconds = 0;
  // No changes allowed: SDL converts when the device wants another format.
  device.id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!device.id) {
    std::fprintf(stderr, "amberquillon: no sound: %s\n", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return MMSYSERR_BADDEVICEID;
  }
  SDL_PauseAudioDevice(device.id, 0);
  *out = handleof();
  return MMSYSERR_NOERROR;
}

MMRESULT facewaveprepare(HWAVEOUT h, LPWAVEHDR header, UINT size) {
  return isours(h) ? waveprepare(header, size) : MMSYSERR_INVALHANDLE;
}

MMRESULT facewaveunprepare(HWAVEOUT h, LPWAVEHDR header, UINT size) {
  return isours(h) ? waveunprepare(header, size) : MMSYSERR_INVALHANDLE;
}

MMRESULT facewavewrite(HWAVEOUT h, LPWAVEHDR header, UINT size) {
  if (!isours(h)) return MMSYSERR_INVALHANDLE;
  device.lock.lock();
  const MMRESULT result = device.queue.write(header, size);
  if (result == MMSYSERR_NOERROR && header->dwBufferLength != 0) {
    if (device.dry) device.underruns.fetch_add(1, std::memory_order_relaxed);
    device.started = true;
    device.dry = false;
  }
  device.lock.unlock();
  return result;
}

MMRESULT facewavereset(HWAVEOUT h) {
  if (!isours(h)) return MMSYSERR_INVALHANDLE;
  device.lock.lock();
  dropqueue();
  device.lock.unlock();
  return MMSYSERR_NOERROR;
}

MMRESULT facewaveclose(HWAVEOUT h) {
  if (!isours(h)) return MMSYSERR_INVALHANDLE;
  device.lock.lock();
  const bool queued = !device.queue.empty();
  device.lock.unlock();
  if (queued) return WAVERR_STILLPLAYING;
  // A block counts as done once its bytes are with SDL, which does not drain
  // on close: let two more periods go so that what was waited for is heard.
  const std::uint64_t last = device.lastsound.load();
  for (int i = 0; i < 200 && device.callbacks.load(std::memory_order_acquire) < last + 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  SDL_CloseAudioDevice(device.id);
  device.id = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
#ifdef AQ_SDLTESTBUILD
  std::fprintf(stderr, "amberquillon: audio: %llu bytes played, %d underruns\n",
               static_cast<unsigned long long>(device.played.load()), device.underruns.load());
#endif
  return MMSYSERR_NOERROR;
}

void facesleep(DWORD milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
