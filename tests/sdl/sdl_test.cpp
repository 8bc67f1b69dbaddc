// The SDL2 face on SDL's dummy video driver and its dummy and disk audio
// drivers: the flipping pair as it reaches the window, the 60 Hz clock, the
// lost surface, the wave ring against real playback, and the show ended by a
// focus loss in its endless last phase.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/posix/posix.h"
#include "platform/sdl/sdlface.h"
#include "show/demo.h"
#include "show/display.h"
#include "show/rand.h"
#include "show/sequencer.h"
#include "tests/sdl/showdisplay.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define AQ_COUNTALLOCS 0
#else
#define AQ_COUNTALLOCS 1
// Every allocation of the process, counted while a test asks.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
static std::atomic<bool> counting{false};
static std::atomic<long> allocations{0};
extern "C" void* malloc(std::size_t n) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t n) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  return __libc_realloc(p, n);
}
#endif

namespace {

constexpr int blockbytes = 9216;

const bool drivers = [] {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  return true;
}();

// Each test of the face starts from what a fresh process has. In one process
// (gtest's repeats) a test before it may have left the display up, the
// window alive with messages queued, SDL's events pending, a scripted clock
// or another audio driver in place, or the show's state at its end.
class freshface : public ::testing::Test {
 protected:
  void SetUp() override { forget(); }
  void TearDown() override { forget(); }

 private:
  static void forget() {
    releasedisplay();
    sdlendcause("");
    sdlsetclock(sdlrealclock());
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("SDL_DISKAUDIOFILE");
    posixresetuser();
    demowindow = nullptr;
    // The pump closed its stop event on its way out; the thread's handle is ours.
    if (audiothread) CloseHandle(audiothread);
    audiothread = nullptr;
    stopevent = nullptr;
    imagebase = nullptr;
    crt::randstate = 1;
    musicon = 0;
    noiseon = 0;
    showphase = phasetick = slidetick = dotcount = nextdot = 0;
    if (SDL_WasInit(SDL_INIT_EVENTS)) SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
};
class SdlDisplay : public freshface {};
class SdlShow : public freshface {};
class SdlWave : public freshface {};
class SdlNoAllocation : public freshface {};

// The display as the show's start-up makes it, through the core's own set-up.
void startdisplay() {
  ASSERT_TRUE(drivers);
  ASSERT_EQ(startshowdisplay(), 1);
  ASSERT_NE(sdlwindow(), nullptr);
}

DDSURFACEDESC lockdesc() {
  DDSURFACEDESC desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  return desc;
}

HRESULT lockscreen(DDSURFACEDESC& desc) {
  desc = lockdesc();
  return primarysurface->Lock(nullptr, &desc, DDLOCK_WRITEONLY, nullptr);
}

void pushwindowevent(Uint8 what) {
  SDL_Event e;
  SDL_zero(e);
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = SDL_GetWindowID(sdlwindow());
  e.window.event = what;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
}

// The window's own pixel at (x, y), as red, green, blue.
std::uint32_t shown(int x, int y) {
  SDL_Surface* s = SDL_GetWindowSurface(sdlwindow());
  const auto* row = static_cast<const Uint8*>(s->pixels) + y * s->pitch;
  Uint32 value = 0;
  std::memcpy(&value, row + x * s->format->BytesPerPixel, s->format->BytesPerPixel);
  Uint8 r, g, b;
  SDL_GetRGB(value, s->format, &r, &g, &b);
  return static_cast<std::uint32_t>(r << 16 | g << 8 | b);
}

TEST(SdlPicture, FitsWithItsAspectAndWholeMultiplesWhereTheyFillMost) {
  struct row {
    int w, h;
    SDL_Rect want;
  };
  const row rows[] = {
      {640, 480, {0, 0, 640, 480}},         {1280, 1024, {0, 32, 1280, 960}},
      {1920, 1080, {320, 60, 1280, 960}},   {2560, 1440, {320, 0, 1920, 1440}},
      {1024, 768, {0, 0, 1024, 768}},       {1920, 1200, {160, 0, 1600, 1200}},
      {3840, 2160, {640, 120, 2560, 1920}}, {320, 200, {27, 0, 266, 200}},
      {480, 1000, {0, 320, 480, 360}},      {0, 0, {0, 0, 0, 0}},
  };
  for (const row& r : rows) {
    const SDL_Rect got = sdlpicturerect(r.w, r.h);
    EXPECT_TRUE(got.x == r.want.x && got.y == r.want.y && got.w == r.want.w && got.h == r.want.h)
        << r.w << "x" << r.h << " gave " << got.w << "x" << got.h << "+" << got.x << "+" << got.y;
  }
}

TEST_F(SdlDisplay, LockGivesTheBufferOnScreenAndFlipShowsTheOther) {
  startdisplay();
  DDPIXELFORMAT format;
  std::memset(&format, 0, sizeof format);
  format.dwSize = sizeof format;
  ASSERT_EQ(primarysurface->GetPixelFormat(&format), DD_OK);
  EXPECT_EQ(format.dwRBitMask, 0xF800u);
  EXPECT_EQ(format.dwGBitMask, 0x07E0u);
  EXPECT_EQ(format.dwBBitMask, 0x001Fu);

  DDSURFACEDESC desc;
  ASSERT_EQ(lockscreen(desc), DD_OK);
  EXPECT_EQ(desc.lPitch, 1280);
  EXPECT_EQ(desc.dwHeight, 480u);
  EXPECT_EQ(desc.dwWidth, 640u);
  EXPECT_EQ(desc.ddpfPixelFormat.dwGBitMask, 0x07E0u);
  void* const first = desc.lpSurface;
  // Red on the left half, blue on the right.
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      static_cast<std::uint16_t*>(first)[y * 640 + x] = x < 320 ? 0xF800 : 0x001F;
  ASSERT_EQ(primarysurface->Unlock(nullptr), DD_OK);
  ASSERT_EQ(primarysurface->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  // The flip showed the other, still black, buffer.
  int w = 0, h = 0;
  SDL_GetWindowSize(sdlwindow(), &w, &h);
  const SDL_Rect at = sdlpicturerect(w, h);
  const int left = at.x + at.w / 4, right = at.x + 3 * at.w / 4, middle = at.y + at.h / 2;
  EXPECT_EQ(shown(left, middle), 0u);

  ASSERT_EQ(lockscreen(desc), DD_OK);
  void* const second = desc.lpSurface;
  EXPECT_NE(second, first);
  std::fill_n(static_cast<std::uint16_t*>(second), 640 * 480, std::uint16_t{0x07E0});
  ASSERT_EQ(primarysurface->Unlock(nullptr), DD_OK);
  ASSERT_EQ(primarysurface->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  EXPECT_EQ(shown(left, middle), 0xFF0000u);
  EXPECT_EQ(shown(right, middle), 0x0000FFu);
  EXPECT_EQ(shown(at.x, at.y), 0xFF0000u);
  EXPECT_EQ(shown(at.x + at.w - 1, at.y + at.h - 1), 0x0000FFu);

  ASSERT_EQ(lockscreen(desc), DD_OK);
  EXPECT_EQ(desc.lpSurface, first);
  EXPECT_EQ(lockscreen(desc), DDERR_SURFACEBUSY);
  ASSERT_EQ(primarysurface->Unlock(nullptr), DD_OK);
  EXPECT_EQ(primarysurface->Unlock(nullptr), DDERR_NOTLOCKED);
  ASSERT_EQ(primarysurface->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  EXPECT_EQ(shown(right, middle), 0x00FF00u);
}

// A scripted counter for the flips' clock: each wait records its deadline
// and wakes as late as told.
namespace script {
constexpr Uint64 frequency = 1000000000;  // a period is no whole count of it
Uint64 now = 123456789;                   // the clock starts wherever the counter is
Uint64 latency = 0;
std::vector<Uint64> deadlines;
Uint64 counter() { return now; }
void waituntil(Uint64 due) {
  deadlines.push_back(due);
  if (now < due) now = due;
  now += latency;
}
}  // namespace script

TEST_F(SdlDisplay, FlipsKeepAbsoluteSixtyHertzDeadlinesAndDropTicksMissedByAStall) {
  script::deadlines.clear();
  script::latency = 0;
  sdlsetclock({script::counter, script::waituntil, script::frequency});
  startdisplay();
  const Uint64 start = script::now;
  const auto tick = [start](Uint64 k) { return start + k * script::frequency / 60; };
  const Uint64 period = script::frequency / 60;
  const std::uint64_t flips = sdlflips(), missed = sdlmissedflips();  // since the process began

  // Woken late by up to a whole period: the deadlines stay on the grid, and
  // nothing is dropped.
  const Uint64 lates[] = {0, 1, 2000000, 15000000, period};
  constexpr int frames = 300;
  for (int i = 0; i < frames; ++i) {
    script::latency = lates[i % 5];
    ASSERT_EQ(primarysurface->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  }
  ASSERT_EQ(script::deadlines.size(), static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) ASSERT_EQ(script::deadlines[i], tick(i + 1)) << "flip " << i + 1;
  EXPECT_EQ(sdlflips() - flips, static_cast<std::uint64_t>(frames));
  EXPECT_EQ(sdlmissedflips() - missed, 0u);

  // Late by six periods and a microsecond: no burst to catch up; the flip is
  // shown at once on the tick just passed and the six before it count as missed.
  script::latency = 0;
  script::now = tick(frames + 1) + 6 * period + 1000;
  const Uint64 stalled = script::now;
  ASSERT_EQ(primarysurface->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  EXPECT_EQ(script::deadlines.back(), tick(frames + 7));
  EXPECT_LE(script::deadlines.back(), stalled);
  EXPECT_EQ(sdlmissedflips() - missed, 6u);
  for (Uint64 k = frames + 8; k < frames + 11; ++k) {
    ASSERT_EQ(primarysurface->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    EXPECT_EQ(script::deadlines.back(), tick(k));
  }
  EXPECT_EQ(sdlflips() - flips, static_cast<std::uint64_t>(frames + 4));
  EXPECT_EQ(sdlmissedflips() - missed, 6u);

  // A new display starts its clock afresh where the counter stands.
  releasedisplay();
  script::now += 777;
  const Uint64 restart = script::now;
  ASSERT_EQ(initdisplay(demowindow), 1);
  ASSERT_EQ(primarysurface->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  EXPECT_EQ(script::deadlines.back(), restart + period);
}

TEST_F(SdlDisplay, FocusLossAndMinimisingLoseTheSurfaceUntilFocusIsBack) {
  startdisplay();
  DDSURFACEDESC desc;
  struct step {
    Uint8 event;
    HRESULT lock;       // Lock right after the event
    HRESULT restore;    // then Restore
    const char* cause;  // what the program would say ended it, after the Restore
  };
  const char lostfocus[] = "its window lost the focus", minimised[] = "its window was minimised";
  const step steps[] = {
      {SDL_WINDOWEVENT_FOCUS_LOST, DDERR_SURFACELOST, DDERR_WRONGMODE, lostfocus},
      {SDL_WINDOWEVENT_FOCUS_GAINED, DDERR_SURFACELOST, DD_OK, ""},
      {SDL_WINDOWEVENT_MINIMIZED, DDERR_SURFACELOST, DDERR_WRONGMODE, minimised},
      // Minimising takes the focus too: the minimising stays the cause.
      {SDL_WINDOWEVENT_FOCUS_LOST, DDERR_SURFACELOST, DDERR_WRONGMODE, minimised},
      {SDL_WINDOWEVENT_FOCUS_GAINED, DDERR_SURFACELOST, DDERR_WRONGMODE, minimised},
      {SDL_WINDOWEVENT_RESTORED, DDERR_SURFACELOST, DD_OK, ""},
  };
  for (const step& s : steps) {
    pushwindowevent(s.event);
    const HRESULT lock = lockscreen(desc);
    if (lock == DD_OK) primarysurface->Unlock(nullptr);
    EXPECT_EQ(lock, s.lock) << "event " << int(s.event);
    EXPECT_EQ(primarysurface->Restore(), s.restore) << "event " << int(s.event);
    EXPECT_STREQ(sdlcurrentcause(), s.cause) << "event " << int(s.event);
  }
  ASSERT_EQ(lockscreen(desc), DD_OK);
  primarysurface->Unlock(nullptr);
  EXPECT_EQ(primarysurface->Flip(nullptr, DDFLIP_WAIT), DD_OK);

  // A pending quit fails the lock at once and reaches the window as WM_CLOSE.
  SDL_Event quit;
  SDL_zero(quit);
  quit.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  EXPECT_EQ(lockscreen(desc), DDERR_SURFACELOST);
  EXPECT_NE(primarysurface->Restore(), DD_OK);
  EXPECT_STREQ(sdlcurrentcause(), "it was asked to quit");
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_CLOSE);
  EXPECT_EQ(msg.hwnd, demowindow);
}

// The show on dummy drivers up to its endless last phase, where only a lost
// surface ends it.
TEST_F(SdlShow, FocusLossEndsTheLastPhase) {
  ASSERT_TRUE(drivers);
  SDL_Init(SDL_INIT_EVENTS);
  std::atomic<bool> reached{false}, pushed{false};
  std::thread user([&] {
    // However slowly a busy machine lets the show go; the test's time-out
    // stands guard.
    while (__atomic_load_n(&showphase, __ATOMIC_RELAXED) != phasefinal)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reached = __atomic_load_n(&showphase, __ATOMIC_RELAXED) == phasefinal;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // well into the hang
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(sdlwindow());
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    SDL_PushEvent(&e);
    pushed = true;
  });
  char none[] = "";
  const int status = demomain(GetModuleHandleA(nullptr), nullptr, none, SW_SHOWDEFAULT);
  user.join();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(reached);
  EXPECT_TRUE(pushed);
  EXPECT_EQ(sdlunderruns(), 0);
}

// Blocks of one device, each with its own header, so that a test can queue
// them all at once: the queue then cannot run dry however late the test's
// thread runs.
struct blocks {
  HWAVEOUT device = nullptr;
  std::vector<WAVEHDR> headers;
  std::vector<char> memory;

  explicit blocks(int count)
      : headers(static_cast<std::size_t>(count)),
        memory(static_cast<std::size_t>(count) * blockbytes) {
    std::memset(headers.data(), 0, headers.size() * sizeof(WAVEHDR));
  }
  void open() {
    const WAVEFORMATEX f = showwaveformat();
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  }
  // Queues block i holding bytes from source.
  void queue(int i, const char* source) {
    WAVEHDR& h = headers[static_cast<std::size_t>(i)];
    std::memcpy(memory.data() + static_cast<std::size_t>(i) * blockbytes, source, blockbytes);
    h.lpData = memory.data() + static_cast<std::size_t>(i) * blockbytes;
    h.dwBufferLength = blockbytes;
    h.dwFlags = 0;
    ASSERT_EQ(waveOutPrepareHeader(device, &h, sizeof h), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(device, &h, sizeof h), MMSYSERR_NOERROR);
  }
  bool done(int i) const {
    return waveheaderflags(headers[static_cast<std::size_t>(i)]) & WHDR_DONE;
  }
  // Queues every block of source at once and waits until all have played;
  // false if one came back done before an earlier one.
  bool play(const char* source) {
    const int count = static_cast<int>(headers.size());
    for (int i = 0; i < count; ++i) queue(i, source + static_cast<std::size_t>(i) * blockbytes);
    for (int finished = 0; finished < count;) {
      if (done(finished)) {
        ++finished;
        continue;
      }
      for (int k = finished + 1; k < count; ++k)
        if (done(k)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  void unprepareall() {
    for (WAVEHDR& h : headers) waveOutUnprepareHeader(device, &h, sizeof h);
  }
};

TEST_F(SdlWave, HeadersGoPreparedQueuedDoneInOrder) {
  blocks one(1);
  one.open();
  WAVEHDR& h = one.headers[0];
  h.lpData = one.memory.data();
  h.dwBufferLength = blockbytes;
  ASSERT_EQ(waveOutWrite(one.device, &h, sizeof h), WAVERR_UNPREPARED);
  ASSERT_EQ(waveOutPrepareHeader(one.device, &h, sizeof h), MMSYSERR_NOERROR);
  EXPECT_EQ(waveheaderflags(h), WHDR_PREPARED);
  // Held, the block stays queued while it is looked at.
  sdlholdwave(true);
  ASSERT_EQ(waveOutWrite(one.device, &h, sizeof h), MMSYSERR_NOERROR);
  EXPECT_EQ(waveheaderflags(h) & (WHDR_INQUEUE | WHDR_DONE | WHDR_PREPARED),
            WHDR_INQUEUE | WHDR_PREPARED);
  EXPECT_EQ(waveOutUnprepareHeader(one.device, &h, sizeof h), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutClose(one.device), WAVERR_STILLPLAYING);
  EXPECT_EQ(sdlbytesplayed(), 0u);
  sdlholdwave(false);
  while (!one.done(0)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(waveheaderflags(h) & (WHDR_INQUEUE | WHDR_DONE | WHDR_PREPARED),
            WHDR_DONE | WHDR_PREPARED);
  EXPECT_EQ(waveOutUnprepareHeader(one.device, &h, sizeof h), MMSYSERR_NOERROR);
  EXPECT_FALSE(waveheaderflags(h) & WHDR_PREPARED);
  EXPECT_EQ(sdlbytesplayed(), std::uint64_t{blockbytes});
  // The next block comes after the device ran dry: a gap, counted once.
  while (!sdlwavedry()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int gaps = sdlunderruns();

  // Forty blocks (2.09 s) queued at once: in order, every byte, no other gap.
  constexpr int count = 40;
  blocks forty(count);
  forty.device = one.device;
  std::vector<char> sound(static_cast<std::size_t>(count) * blockbytes, 1);
  ASSERT_TRUE(forty.play(sound.data()));
  EXPECT_EQ(sdlbytesplayed(), std::uint64_t{count + 1} * blockbytes);
  EXPECT_EQ(sdlunderruns(), gaps + 1);

  // Reset gives queued blocks back done, unplayed.
  forty.unprepareall();
  sdlholdwave(true);
  for (int i = 0; i < 4; ++i) forty.queue(i, sound.data());
  const std::uint64_t played = sdlbytesplayed();
  ASSERT_EQ(waveOutReset(one.device), MMSYSERR_NOERROR);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(forty.done(i)) << i;
  EXPECT_EQ(sdlbytesplayed(), played);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(waveOutUnprepareHeader(one.device, &forty.headers[static_cast<std::size_t>(i)],
                                     sizeof(WAVEHDR)),
              MMSYSERR_NOERROR);
  sdlholdwave(false);
  EXPECT_EQ(waveOutClose(one.device), MMSYSERR_NOERROR);
}

TEST_F(SdlWave, TheDiskDriversFileHoldsTheBytesWrittenAfterLeadingSilence) {
  char path[] = "/tmp/aq-sdlwave-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path, 1);
  constexpr int count = 10;
  std::vector<char> sound(static_cast<std::size_t>(count) * blockbytes);
  for (std::size_t i = 0; i < sound.size(); ++i)
    sound[i] = static_cast<char>(1 + (i * 7 + i / 9216) % 253);
  blocks b(count);
  b.open();
  ASSERT_TRUE(b.play(sound.data()));
  b.unprepareall();
  ASSERT_EQ(waveOutClose(b.device), MMSYSERR_NOERROR);

  std::ifstream in(path, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  std::remove(path);
  const auto first = std::find_if(file.begin(), file.end(), [](char c) { return c != 0; });
  const std::size_t lead = static_cast<std::size_t>(first - file.begin());
  EXPECT_EQ(lead % 4096, 0u) << "leading silence in whole periods";
  ASSERT_GE(file.size(), lead + sound.size());
  EXPECT_TRUE(std::equal(sound.begin(), sound.end(), file.begin() + static_cast<long>(lead)));
  EXPECT_TRUE(std::all_of(file.begin() + static_cast<long>(lead + sound.size()), file.end(),
                          [](char c) { return c == 0; }))
      << "only silence after the sound";
}

// The disk driver with no delay takes bytes as fast as they come, as ALSA's
// null and file plugins do: the face holds it to real time, after a lead.
// Before the first callback, while the device is still paused, SDL's own
// thread writes silence unpaced for as long as the opening takes: what counts
// is what the file grows by after that.
TEST_F(SdlWave, ADeviceThatTakesBytesUnpacedIsHeldToRealTime) {
  char path[] = "/tmp/aq-sdlwave-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path, 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  const auto since = [](std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  };
  const auto written = [&path] {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<double>(in.tellg());
  };
  // What real time allows, with the lead, a period and stdio's buffer.
  const auto allowed = [](double seconds) { return (seconds + 0.5) * 176400 + 4096 + 8192; };
  blocks b(1);
  b.open();
  unsetenv("SDL_DISKAUDIODELAY");
  const auto opened = std::chrono::steady_clock::now();
  // Once the device has run at all, a third of a second more; an unheld one
  // writes gigabytes meanwhile, so look often and stop early.
  while (written() < 44100 && since(opened) < 30)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto ran = std::chrono::steady_clock::now();
  const double first = written();
  double grown = 0;
  bool held = true;
  while (held && since(ran) < 0.3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    grown = written() - first;
    held = grown <= allowed(since(ran));
  }
  EXPECT_GE(first, 44100) << "the device never ran";
  EXPECT_TRUE(held) << grown << " bytes in " << since(ran) << " s";
  EXPECT_EQ(waveOutClose(b.device), MMSYSERR_NOERROR);
  std::remove(path);
}

TEST_F(SdlNoAllocation, FlipLockAndTheAudioCallbackAllocateNothing) {
#if AQ_COUNTALLOCS
  startdisplay();
  blocks b(4);
  b.open();
  std::vector<char> sound(4 * blockbytes, 3);
  DDSURFACEDESC desc;
  for (int i = 0; i < 10; ++i) {  // warm up: first uploads, event pools
    ASSERT_EQ(lockscreen(desc), DD_OK);
    primarysurface->Unlock(nullptr);
    primarysurface->Flip(nullptr, DDFLIP_WAIT);
  }
  sdlholdwave(true);
  for (int i = 0; i < 4; ++i) b.queue(i, sound.data());
  allocations = 0;
  counting = true;
  sdlholdwave(false);
  // A fifth of a second of frames, and on until the callback has played a
  // whole block meanwhile.
  for (int i = 0; i < 12 || !b.done(0); ++i) {
    lockscreen(desc);
    primarysurface->Unlock(nullptr);
    primarysurface->Flip(nullptr, DDFLIP_WAIT);
  }
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_GE(sdlbytesplayed(), std::uint64_t{blockbytes});
  waveOutReset(b.device);
  b.unprepareall();
  EXPECT_EQ(waveOutClose(b.device), MMSYSERR_NOERROR);
#else
  GTEST_SKIP() << "the sanitizers own malloc";
#endif
}

}  // namespace
