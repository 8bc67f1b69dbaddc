// The capture face: the platform subset on a virtual clock instead of a
// display and a sound card. A flip is one refresh, 1/fps s, and records the
// screen it shows; the wave device plays 176400 bytes per second of the same
// clock and marks each block done as the clock passes its end. The audio
// thread runs in lock-step: whenever a block finishes, the main thread waits
// until the pump is parked again (in Sleep, on a full ring) before time goes
// on, so the turn that first sees musicon or noiseon is the same on every run
// and the ring never runs dry while the show runs. Should the device run dry
// all the same, the time it stood idle is played as silence, keeping sound
// and pictures in step. After the last frame the display is lost for good and
// the show shuts itself down; from the main thread's wait for the audio
// thread on, Sleep moves the clock by its own length, so the queued sound
// plays out. The pump's turns take no time on the clock, and its waits with
// a time-out none on the wall clock. Windows, the message queue, threads and
// events come from platform/posix; the dump reads this program's own ELF
// image (elfimage.cpp).
#include "platform/capture/face.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/posix/posix.h"
#include "show/demo.h"

namespace {

constexpr int width = 640;
constexpr int height = 480;
constexpr LONG pitch = width * 2;
constexpr std::uint64_t bytespersecond = 176400;
// The clock counts ticks of 1/(1000 fps) s: a flip is 1000 ticks and a
// millisecond of Sleep is fps ticks, both exact, so nothing drifts.
constexpr std::uint64_t ticksperflip = 1000;
constexpr int queuemax = 16;
// Generous for a pump that only decodes a few MPEG frames per turn.
constexpr auto pumpdeadline = std::chrono::seconds(20);

struct machine {
  std::mutex lock;
  std::condition_variable moved;   // the pump waits here for its blocks
  std::condition_variable parked;  // the main thread waits here for the pump
  capturesink* sink = nullptr;
  int fps = 60;
  std::thread::id mainthread;

  std::uint64_t ticks = 0;
  std::uint64_t now = 0;  // the clock in bytes of sound
  // Bumped each time the device finishes a block: the only news for the pump.
  std::uint64_t step = 0;
  std::uint64_t parkedat = UINT64_MAX;  // step at which the pump last parked
  bool showover = false;  // shutdown has begun: Sleep moves the clock itself

  // The display's side, on the main thread alone.
  std::int32_t flips = 0;
  std::int32_t endframe = INT32_MAX;
  std::int32_t hangstart = -1;
  bool pumped = false;  // the message loop looked for messages since the last flip
  bool boxshown = false;
  std::atomic<bool> stopping{false};

  // The wave device.
  bool open = false;
  bool started = false;
  std::uint64_t position = 0;  // clock byte the device has played up to
  WAVEHDR* queue[queuemax] = {};
  int queuehead = 0;
  int queuecount = 0;
  DWORD headdone = 0;  // bytes of the head block already played
};

machine m;
std::uint16_t buffers[2][width * height];
int front = 0;
bool locked = false;

std::uint64_t bytesat(std::uint64_t ticks) {
  const std::uint64_t frames = ticks * (bytespersecond / 4) / (ticksperflip * m.fps);
  return frames * 4;
}

void setflags(WAVEHDR* h, DWORD set, DWORD clear) {
  const DWORD flags = (__atomic_load_n(&h->dwFlags, __ATOMIC_ACQUIRE) & ~clear) | set;
  __atomic_store_n(&h->dwFlags, flags, __ATOMIC_RELEASE);
}

// Only the main thread waits here, and it started the pump, if anyone did:
// a show without its stop event plays silent with no pump, and then there is
// no one to wait for.
void waitparked(std::unique_lock<std::mutex>& hold) {
  if (!audiothread) return;
  if (!m.parked.wait_for(hold, pumpdeadline, [] { return m.parkedat == m.step; })) {
    // The pump holds the lock-step for good: no way back to main's clean-up.
    m.sink->abandon();
    std::fputs("amberquillon-capture: the audio thread stopped answering; nothing written\n", stderr);
    std::_Exit(1);
  }
}

// Runs the clock to newticks, the device playing as it goes. In lock-step,
// every finished block lets the pump refill the ring before time goes on,
// as it would on a machine fast enough to keep up.
void advanceto(std::unique_lock<std::mutex>& hold, std::uint64_t newticks, bool lockstep) {
  const std::uint64_t target = bytesat(newticks);
  while (m.started && m.queuecount > 0 && m.position < target) {
    WAVEHDR* h = m.queue[m.queuehead];
    const std::uint64_t left = h->dwBufferLength - m.headdone;
    const std::uint64_t n = left < target - m.position ? left : target - m.position;
    m.sink->sound(reinterpret_cast<const unsigned char*>(h->lpData) + m.headdone, n);
    m.headdone += static_cast<DWORD>(n);
    m.position += n;
    m.now = m.position;
    if (m.headdone == h->dwBufferLength) {
      setflags(h, WHDR_DONE, WHDR_INQUEUE);
      m.queuehead = (m.queuehead + 1) % queuemax;
      --m.queuecount;
      m.headdone = 0;
      ++m.step;
      m.moved.notify_all();
      if (lockstep) waitparked(hold);
    }
  }
  m.ticks = newticks;
  m.now = target;
}

struct surface final : IDirectDrawSurface {
  bool primary;
  explicit surface(bool isprimary) : primary(isprimary) {}
  HRESULT GetAttachedSurface(LPDDSCAPS caps, IDirectDrawSurface** out) override;
  HRESULT GetPixelFormat(LPDDPIXELFORMAT format) override {
    fillrgb565(format);
    return DD_OK;
  }
  HRESULT Lock(LPRECT, LPDDSURFACEDESC desc, DWORD, HANDLE) override {
    {
      std::unique_lock<std::mutex> hold(m.lock);
      waitparked(hold);
    }
    // A lock with no look at the message queue since the last flip: the
    // frame routine has stopped returning, so the show is in its last phase.
    if (!m.pumped && m.hangstart < 0 && m.flips > 0) {
      m.hangstart = m.flips;
      if (m.endframe == INT32_MAX) m.endframe = m.hangstart + 2 * m.fps;
    }
    m.pumped = false;
    if (m.stopping || m.flips >= m.endframe) return DDERR_SURFACELOST;
    desc->dwFlags = DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_LPSURFACE | DDSD_PIXELFORMAT;
    desc->dwWidth = width;
    desc->dwHeight = height;
    desc->lPitch = pitch;
    desc->lpSurface = buffers[front];
    GetPixelFormat(&desc->ddpfPixelFormat);
    locked = true;
    return DD_OK;
  }
  HRESULT Unlock(LPVOID) override {
    const bool was = locked;
    locked = false;
    return was ? DD_OK : DDERR_NOTLOCKED;
  }
  // The display is only ever lost for good: the mode has gone.
  HRESULT Restore() override { return DDERR_WRONGMODE; }
  HRESULT Flip(IDirectDrawSurface*, DWORD) override {
    front ^= 1;
    // The pump is parked: nothing else moves while the frame is written.
    m.sink->frame(m.flips, buffers[front]);
    ++m.flips;
    std::unique_lock<std::mutex> hold(m.lock);
    advanceto(hold, m.ticks + ticksperflip, true);
    waitparked(hold);
    return DD_OK;
  }
  ULONG Release() override { return 0; }
};

surface primary(true);
surface back(false);

HRESULT surface::GetAttachedSurface(LPDDSCAPS caps, IDirectDrawSurface** out) {
  if (!primary || !(caps->dwCaps & DDSCAPS_BACKBUFFER)) return DDERR_INVALIDPARAMS;
  *out = &back;
  return DD_OK;
}

struct drawobject final : IDirectDraw {
  HRESULT SetCooperativeLevel(HWND, DWORD) override { return DD_OK; }
  HRESULT SetDisplayMode(DWORD w, DWORD h, DWORD bpp) override {
    return w == width && h == height && bpp == 16 ? DD_OK : DDERR_UNSUPPORTED;
  }
  HRESULT CreateSurface(LPDDSURFACEDESC, LPDIRECTDRAWSURFACE* out, IUnknown*) override {
    *out = &primary;
    return DD_OK;
  }
  ULONG Release() override { return 0; }
};

drawobject draw;

// The main thread's wait for the audio thread is the last step of shutdown
// before the sound is closed: from here the clock runs on Sleep alone.
void onwait(HANDLE object, DWORD) {
  // audiothread is the main thread's own: the pump's waits are not looked at.
  if (std::this_thread::get_id() != m.mainthread || !object || object != audiothread) return;
  std::lock_guard<std::mutex> hold(m.lock);
  m.showover = true;
  m.moved.notify_all();
}

// The device's idle time up to now, as silence.
void playsilence() {
  static const unsigned char zeros[4096] = {};
  while (m.position < m.now) {
    const std::uint64_t n = m.now - m.position < sizeof zeros ? m.now - m.position : sizeof zeros;
    m.sink->sound(zeros, n);
    m.position += n;
  }
}

HWAVEOUT devicehandle() { return reinterpret_cast<HWAVEOUT>(&m); }

}  // namespace

void capturestart(int fps, std::int32_t frames, capturesink& sink) {
  m.sink = &sink;
  m.fps = fps;
  m.mainthread = std::this_thread::get_id();
  if (frames > 0) m.endframe = frames;
  posixwaitobserver = onwait;
  // While the pump runs a turn the main thread waits for it to park, so no
  // one can signal the pump's time-limited wait: spending its millisecond
  // in real time would change nothing but the wall clock.
  posixvirtualclock = true;
}

void capturestop() { m.stopping = true; }

std::int32_t capturedframes() { return m.flips; }

std::int32_t capturetotal() {
  if (m.endframe != INT32_MAX) return m.endframe;
  // The show's own timeline: its last phase begins with frame 1065.
  return 1065 + 2 * m.fps;
}

bool captureboxshown() { return m.boxshown; }

// ---- the platform, as the core sees it -------------------------------------

bool nativecreatewindow(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int) { return true; }

void nativepumpevents() { m.pumped = true; }

void nativesetcursor(HCURSOR) {}

int WINAPI MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) {
  std::fprintf(stderr, "amberquillon-capture: the show says \"%s\" (%s)\n", text ? text : "",
               caption ? caption : "");
  m.boxshown = true;
  return 1;
}

// On the audio thread while the show runs, Sleep is where the pump waits for
// the device (on a full ring): it parks and waits for a block to finish. Once
// shutdown has begun, nobody flips any more and a Sleep moves the clock by
// its own length, so the queued sound plays out.
void WINAPI Sleep(DWORD milliseconds) {
  std::unique_lock<std::mutex> hold(m.lock);
  if (!m.showover && std::this_thread::get_id() != m.mainthread) {
    const std::uint64_t at = m.step;
    m.parkedat = at;
    m.parked.notify_all();
    m.moved.wait(hold, [at] { return m.step != at || m.showover; });
    if (m.step != at) return;
  }
  advanceto(hold, m.ticks + static_cast<std::uint64_t>(milliseconds) * m.fps, false);
}

HRESULT WINAPI DirectDrawCreate(GUID*, LPDIRECTDRAW* object, IUnknown*) {
  *object = &draw;
  return DD_OK;
}

MMRESULT WINAPI waveOutOpen(LPHWAVEOUT device, UINT, LPCWAVEFORMATEX format, DWORD_PTR, DWORD_PTR,
                            DWORD) {
  if (format->wFormatTag != WAVE_FORMAT_PCM || format->nChannels != 2 ||
      format->nSamplesPerSec != 44100 || format->wBitsPerSample != 16)
    return WAVERR_BADFORMAT;
  std::lock_guard<std::mutex> hold(m.lock);
  if (m.open) return MMSYSERR_ALLOCATED;
  m.open = true;
  *device = devicehandle();
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutPrepareHeader(HWAVEOUT, LPWAVEHDR header, UINT) {
  setflags(header, WHDR_PREPARED, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutWrite(HWAVEOUT, LPWAVEHDR header, UINT) {
  std::lock_guard<std::mutex> hold(m.lock);
  if (!(waveheaderflags(*header) & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (m.queuecount == queuemax) return MMSYSERR_NOMEM;
  if (!m.started) {
    // The sound starts with the first byte the device is given.
    m.started = true;
    m.position = m.now;
  } else if (m.queuecount == 0) {
    // The device ran dry and played nothing meanwhile: keep that time as
    // silence so the sound stays in step with the pictures.
    playsilence();
  }
  setflags(header, WHDR_INQUEUE, WHDR_DONE);
  m.queue[(m.queuehead + m.queuecount) % queuemax] = header;
  ++m.queuecount;
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutUnprepareHeader(HWAVEOUT, LPWAVEHDR header, UINT) {
  if (waveheaderflags(*header) & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  setflags(header, 0, WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutReset(HWAVEOUT) {
  std::lock_guard<std::mutex> hold(m.lock);
  // What is still queued comes back done, unplayed.
  for (; m.queuecount > 0; --m.queuecount) {
    setflags(m.queue[m.queuehead], WHDR_DONE, WHDR_INQUEUE);
    m.queuehead = (m.queuehead + 1) % queuemax;
  }
  m.headdone = 0;
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutClose(HWAVEOUT) {
  std::lock_guard<std::mutex> hold(m.lock);
  // Never given a block (a show without its pump plays silent): the sound
  // is silence from the start, as long as the pictures.
  if (!m.started) playsilence();
  m.open = false;
  return MMSYSERR_NOERROR;
}
