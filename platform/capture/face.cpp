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
// a time-out none on the wall clock. Windows, the message queue, threads,
// events, the flipping pair and the wave queue come from platform/posix; the
// dump reads this program's own ELF image (elfimage.cpp).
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

#include "platform/posix/flippair.h"
#include "platform/posix/wavequeue.h"
#include "show/demo.h"
#include "show/timeline.h"

namespace {

constexpr std::uint64_t bytespersecond = 176400;
// The clock counts ticks of 1/(1000 fps) s: a flip is 1000 ticks and a
// millisecond of Sleep is fps ticks, both exact, so nothing drifts.
constexpr std::uint64_t ticksperflip = 1000;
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
  // Bumped each time the device finishes a block: the only news for the pump.
  std::uint64_t step = 0;
  std::uint64_t parkedat = UINT64_MAX;  // step at which the pump last parked
  bool showover = false;                // shutdown has begun: Sleep moves the clock itself

  // The display's side, on the main thread alone.
  std::int32_t flips = 0;
  std::int32_t endframe = INT32_MAX;
  std::int32_t hangstart = -1;
  bool pumped = false;  // the message loop looked for messages since the last flip
  bool boxshown = false;
  std::atomic<bool> stopping{false};

  // The wave device, its clock in bytes of sound.
  bool open = false;
  clockedwave wave;
};

machine m;

std::uint64_t bytesat(std::uint64_t ticks) {
  const std::uint64_t frames = ticks * (bytespersecond / 4) / (ticksperflip * m.fps);
  return frames * 4;
}

// Only the main thread waits here, and it started the pump, if anyone did:
// a show without its stop event plays silent with no pump, and then there is
// no one to wait for.
void waitparked(std::unique_lock<std::mutex>& hold) {
  if (!audiothread) return;
  if (!m.parked.wait_for(hold, pumpdeadline, [] { return m.parkedat == m.step; })) {
    // The pump holds the lock-step for good: no way back to main's clean-up.
    m.sink->abandon();
    std::fputs("amberquillon-capture: the audio thread stopped answering; nothing written\n",
               stderr);
    std::_Exit(1);
  }
}

// Runs the clock to newticks, the device playing as it goes. In lock-step,
// every finished block lets the pump refill the ring before time goes on,
// as it would on a machine fast enough to keep up.
void advanceto(std::unique_lock<std::mutex>& hold, std::uint64_t newticks, bool lockstep) {
  m.wave.advanceto(
      bytesat(newticks), [](const unsigned char* bytes, std::size_t n) { m.sink->sound(bytes, n); },
      [&hold, lockstep] {
        ++m.step;
        m.moved.notify_all();
        if (lockstep) waitparked(hold);
      });
  m.ticks = newticks;
}

// The main thread's wait for the audio thread is the last step of shutdown
// before the sound is closed: from here the clock runs on Sleep alone.
void onwait(HANDLE object, DWORD) {
  // audiothread is the main thread's own: the pump's waits are not looked at.
  if (std::this_thread::get_id() != m.mainthread || !object || object != audiothread) return;
  std::lock_guard<std::mutex> hold(m.lock);
  m.showover = true;
  m.moved.notify_all();
}

// Time the device stood idle, as silence.
void playsilence(std::uint64_t bytes) {
  static const unsigned char zeros[4096] = {};
  for (std::uint64_t n; bytes > 0; bytes -= n) {
    n = bytes < sizeof zeros ? bytes : sizeof zeros;
    m.sink->sound(zeros, n);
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
  // Two seconds of the last phase.
  return timeline::phasestart[phasefinal] + 2 * m.fps;
}

bool captureboxshown() { return m.boxshown; }

// ---- the platform, as the core sees it -------------------------------------

bool facecreatewindow(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int) { return true; }

void facepumpevents() { m.pumped = true; }

void facesetcursor(HCURSOR) {}

int facemessagebox(HWND, LPCSTR text, LPCSTR caption, UINT) {
  std::fprintf(stderr, "amberquillon-capture: the show says \"%s\" (%s)\n", text ? text : "",
               caption ? caption : "");
  m.boxshown = true;
  return 1;
}

// The display: the mode is always there, and lost only for good.
HRESULT faceopendisplay() { return DD_OK; }
HRESULT faceexclusive() { return DD_OK; }
void facedesktop() {}
HRESULT facesetmode() { return DD_OK; }
HRESULT facemakepair() { return DD_OK; }
bool faceback() { return false; }
void facegone() {}
void faceclosedisplay() {}

bool facelost() {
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
  return m.stopping || m.flips >= m.endframe;
}

// The pump is parked: nothing else moves while the frame is written.
void faceshow(const std::uint16_t* front) {
  m.sink->frame(m.flips, front);
  ++m.flips;
  std::unique_lock<std::mutex> hold(m.lock);
  advanceto(hold, m.ticks + ticksperflip, true);
  waitparked(hold);
}

// On the audio thread while the show runs, Sleep is where the pump waits for
// the device (on a full ring): it parks and waits for a block to finish. Once
// shutdown has begun, nobody flips any more and a Sleep moves the clock by
// its own length, so the queued sound plays out.
void facesleep(DWORD milliseconds) {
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

MMRESULT facewaveopen(LPHWAVEOUT device, UINT, LPCWAVEFORMATEX format, DWORD_PTR, DWORD_PTR,
                      DWORD) {
  if (!device || !format) return MMSYSERR_ERROR;
  if (!wavecdformat(format)) return WAVERR_BADFORMAT;
  std::lock_guard<std::mutex> hold(m.lock);
  if (m.open) return MMSYSERR_ALLOCATED;
  m.open = true;
  *device = devicehandle();
  return MMSYSERR_NOERROR;
}

MMRESULT facewaveprepare(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  return device == devicehandle() ? waveprepare(header, size) : MMSYSERR_INVALHANDLE;
}

MMRESULT facewavewrite(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  if (device != devicehandle()) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> hold(m.lock);
  // The device ran dry and played nothing meanwhile: keep that time as
  // silence so the sound stays in step with the pictures.
  std::uint64_t idle = 0;
  const MMRESULT result = m.wave.write(header, size, idle);
  playsilence(idle);
  return result;
}

MMRESULT facewaveunprepare(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  return device == devicehandle() ? waveunprepare(header, size) : MMSYSERR_INVALHANDLE;
}

MMRESULT facewavereset(HWAVEOUT device) {
  if (device != devicehandle()) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> hold(m.lock);
  // What is still queued comes back done, unplayed.
  m.wave.queue.reset();
  return MMSYSERR_NOERROR;
}

MMRESULT facewaveclose(HWAVEOUT device) {
  if (device != devicehandle()) return MMSYSERR_INVALHANDLE;
  std::lock_guard<std::mutex> hold(m.lock);
  // Never given a block (a show without its pump plays silent): the sound
  // is silence from the start, as long as the pictures.
  if (!m.wave.started) playsilence(m.wave.skipidle());
  m.open = false;
  return MMSYSERR_NOERROR;
}
