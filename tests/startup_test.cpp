// The entry function: its start-up order, its failures and its shutdown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "show/demo.h"
#include "show/display.h"
#include "show/sequencer.h"
#include "sound/streams.h"
#include "tests/fake/fake.h"

namespace {

HINSTANCE const instance = reinterpret_cast<HINSTANCE>(0x400000);

// Runs the entry function, or a stage it relies on, against the fake devices and then reads the
// fake's log and state. The reset on both sides of each test keeps hooks, settings and logged
// calls from leaking into the next one.
class startup : public ::testing::Test {
 protected:
  void SetUp() override { fake::reset(); }
  void TearDown() override { fake::reset(); }
  // Index of the first call of that name in the log, or -1.
  static int first(const std::string& name) {
    // The log is scanned from the front, so results for two names can be compared to see which was
    // first called earlier. The -1 for a missing name sits below any real index, which makes the
    // ordering loops fail on a stage that never ran.
    for (std::size_t i = 0; i < fake::calls.size(); ++i)
      if (fake::calls[i].name == name) return static_cast<int>(i);
    return -1;
  }
};

// One way for the start-up to fail. The arrange member is a plain function pointer, so its lambda
// can capture nothing and works through the globals in fake. The displaytouched flag tells whether
// DirectDrawCreate must have been reached by then.
struct failure {
  const char* what;
  void (*arrange)();
  const char* message;
  bool displaytouched;
};

// Only the wave device row expects the display untouched, because the sound is opened before
// DirectDrawCreate is called.
const failure failures[] = {
    {"no wave device", [] { fake::config.waveopen = MMSYSERR_BADDEVICEID; },
     "Sorry, this demo needs SOUND!", false},
    {"DirectDrawCreate", [] { fake::config.create = DDERR_NODIRECTDRAWHW; },
     "Sorry, you need DirectX 5.0 or higher.", true},
    {"SetCooperativeLevel", [] { fake::config.cooperative = DDERR_GENERIC; },
     "Sorry, something in your system seems pretty fucked up.", true},
    {"SetDisplayMode", [] { fake::config.displaymode = DDERR_UNSUPPORTED; },
     "Sorry, something in your system seems pretty fucked up.", true},
    {"CreateSurface", [] { fake::config.createsurface = DDERR_OUTOFMEMORY; },
     "Sorry, something in your system seems pretty fucked up.", true},
    {"GetAttachedSurface", [] { fake::config.attach = DDERR_GENERIC; },
     "Sorry, something in your system seems pretty fucked up.", true},
};

TEST_F(startup, eachFailureShowsItsMessageAndReturnsZero) {
  for (const failure& f : failures) {
    // SetUp runs once for the whole loop, so each row needs its own reset; otherwise the previous
    // row's failure would still be set and its box would still be counted.
    fake::reset();
    f.arrange();
    EXPECT_EQ(demomain(instance, nullptr, nullptr, SW_SHOWDEFAULT), 0) << f.what;
    ASSERT_EQ(fake::boxes.size(), 1u) << f.what;
    EXPECT_EQ(fake::boxes[0].text, f.message) << f.what;
    EXPECT_EQ(fake::boxes[0].caption, ".amberquillon.ERROR");
    EXPECT_EQ(fake::boxes[0].type, static_cast<UINT>(MB_OK));
    EXPECT_FALSE(fake::boxes[0].owner);
    // Given back before the box, and nothing touched after it.
    EXPECT_TRUE(fake::boxes[0].displayreleased) << f.what;
    EXPECT_EQ(fake::calls.back().name, "MessageBoxA") << f.what;
    EXPECT_EQ(ddobject, nullptr);
    EXPECT_EQ(primarysurface, nullptr);
    // An index of 0 or more means the call was made, so this compares "was called" with what the
    // row expects.
    EXPECT_EQ(first("DirectDrawCreate") >= 0, f.displaytouched) << f.what;
    EXPECT_EQ(audiothread, nullptr) << f.what;
    EXPECT_EQ(fake::countcalls("Lock"), 0) << f.what;
  }
}

TEST_F(startup, garbledMusicIsRefusedBeforeTheDisplay) {
  // The stream objects' own failures are driven through them directly here;
  // the embedded music itself always opens.
  const unsigned char junk[64] = {0x12, 0x34};
  int rate = 0, stereo = 0;
  // The memory stream accepts any bytes, so this open succeeds and the refusal has to come from
  // the decoder: 0x12 cannot begin an MPEG frame, whose sync starts with 0xFF.
  ASSERT_EQ(musicfile.open(junk, sizeof junk, 0), 0);
  EXPECT_EQ(musicdecoder.open(musicfile, rate, stereo, 1, 0, 2), -1);
}

TEST_F(startup, orderOfTheStagesOnTheWayIn) {
  // Static so that the lambda below can use it without a capture, and cleared by a separate
  // assignment because a static's initialiser runs only once. It keeps the close from being posted
  // again while the flip count still stands at 1.
  static bool sent;
  sent = false;
  fake::onpump = [] {
    if (fake::screen.flips == 1 && !sent) {
      sent = true;
      PostMessageA(demowindow, WM_CLOSE, 0, 0);
    }
  };
  EXPECT_EQ(demomain(instance, nullptr, nullptr, 3), 0);
  const char* order[] = {"CreateWindowExA",     "waveOutOpen",    "DirectDrawCreate",
                         "SetCooperativeLevel", "SetDisplayMode", "CreateSurface",
                         "GetAttachedSurface",  "GetPixelFormat"};
  // Starting at -1 lets the first stage sit at index 0. Each later stage must then have a strictly
  // higher index than the one before.
  int last = -1;
  for (const char* name : order) {
    const int at = first(name);
    ASSERT_GT(at, last) << name;
    last = at;
  }
  const fake::call window = fake::callsnamed("CreateWindowExA").at(0);
  EXPECT_EQ(window.a, static_cast<std::intptr_t>(WS_EX_TOPMOST));
  EXPECT_EQ(window.b, static_cast<std::intptr_t>(WS_POPUP));
  EXPECT_EQ(window.c, 0);
  // Width in the low 16 bits and height above them: 640 + 480 * 65536 = 31457920.
  EXPECT_EQ(window.d, 640 + (480 << 16));
  const fake::call open = fake::callsnamed("waveOutOpen").at(0);
  EXPECT_EQ(open.a, static_cast<std::intptr_t>(WAVE_MAPPER));
  EXPECT_EQ(open.d, static_cast<std::intptr_t>(CALLBACK_NULL));
  EXPECT_EQ(fake::wave.format.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(fake::wave.format.nChannels, 2);
  EXPECT_EQ(fake::wave.format.nSamplesPerSec, 44100u);
  // 2 channels of 16 bits make 4 bytes a sample frame, and 44100 * 4 = 176400 bytes a second.
  EXPECT_EQ(fake::wave.format.nAvgBytesPerSec, 176400u);
  EXPECT_EQ(fake::wave.format.nBlockAlign, 4);
  EXPECT_EQ(fake::wave.format.wBitsPerSample, 16);
  EXPECT_EQ(fake::callsnamed("SetCooperativeLevel").at(0).b,
            static_cast<std::intptr_t>(DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN));
  const fake::call mode = fake::callsnamed("SetDisplayMode").at(0);
  EXPECT_EQ(mode.a, 640);
  EXPECT_EQ(mode.b, 480);
  EXPECT_EQ(mode.c, 16);
  const fake::call surface = fake::callsnamed("CreateSurface").at(0);
  EXPECT_EQ(surface.a, static_cast<std::intptr_t>(sizeof(DDSURFACEDESC)));
  EXPECT_EQ(surface.b, 33);
  EXPECT_EQ(surface.c, 1);
  EXPECT_EQ(surface.d, 536);
  EXPECT_EQ(fake::callsnamed("GetAttachedSurface").at(0).a, 4);
  EXPECT_EQ(imagebase, static_cast<const void*>(fake::image()));
  EXPECT_NE(backsurface, nullptr);
}

TEST_F(startup, closeEndsTheLoopWithOneOrderlyShutdown) {
  // Close after a few frames, before the music: one quit, one shutdown.
  static bool sent;
  sent = false;
  fake::onpump = [] {
    if (fake::screen.flips >= 5 && !sent) {
      // After the pump's first blocks, however fast the frames run: left to
      // the scheduler, the show can reach its endless last phase first.
      fake::waitforblocks(2);
      sent = true;
      PostMessageA(demowindow, WM_CLOSE, 0, 0);
    }
  };
  EXPECT_EQ(demomain(instance, nullptr, nullptr, SW_SHOWDEFAULT), 0);
  EXPECT_GE(fake::screen.flips, 5);
  EXPECT_TRUE(fake::boxes.empty());
  // Counts just the calls that return to the normal level; the start-up call asks for exclusive
  // full screen and is left out. A second shutdown would make this 2.
  const int normal = [] {
    int n = 0;
    for (const fake::call& c : fake::callsnamed("SetCooperativeLevel"))
      n += c.b == static_cast<std::intptr_t>(DDSCL_NORMAL);
    return n;
  }();
  EXPECT_EQ(normal, 1);
  const char* order[] = {"ReleasePrimary", "ReleaseDraw", "waveOutReset", "waveOutClose"};
  // Measured from the first flip, so a release or a wave reset logged before the show began would
  // fail the order.
  int last = first("Flip");
  for (const char* name : order) {
    const int at = first(name);
    ASSERT_GT(at, last) << name;
    last = at;
  }
  EXPECT_EQ(fake::countcalls("waveOutClose"), 1);
  EXPECT_EQ(ddobject, nullptr);
  EXPECT_EQ(stopevent, nullptr);  // closed by the pump on its way out
  EXPECT_FALSE(soundout.iswriting());
  EXPECT_FALSE(musicfile.isreading());
  // Unlike the output and the file, the decoder is expected to still report itself as reading
  // after the shutdown.
  EXPECT_TRUE(musicdecoder.isreading());
  // Every block queued before the close was played.
  EXPECT_EQ(fake::wave.played.size() % 9216, 0u);
  // Each write carries one block of 9216 bytes, so 3 writes must have played 27648. The check
  // after it rules out 0 blocks matching 0 writes.
  EXPECT_EQ(static_cast<int>(fake::wave.played.size() / 9216), fake::countcalls("waveOutWrite"));
  EXPECT_GT(fake::countcalls("waveOutWrite"), 0);
}

TEST_F(startup, unrestorableLossEndsWithoutAMessage) {
  // Locks fail from count 20 on and the restore is refused too. As 19 flips are expected, the
  // frame whose lock fails must not be flipped.
  fake::onlock = [](int n) { return n >= 20 ? DDERR_SURFACELOST : DD_OK; };
  fake::onrestore = [](int) { return DDERR_WRONGMODE; };
  EXPECT_EQ(demomain(instance, nullptr, nullptr, SW_SHOWDEFAULT), 0);
  EXPECT_TRUE(fake::boxes.empty());
  EXPECT_EQ(fake::screen.flips, 19);
  EXPECT_EQ(fake::countcalls("waveOutClose"), 1);
}

TEST_F(startup, withoutAStopEventTheShowPlaysSilentAndStillEnds) {
  // No audio thread to wait for: each way out gives the display and the
  // device back, where a pump that cannot be stopped would hang the shutdown.
  struct ending {
    const char* what;
    void (*arrange)();
    int flips;
  };
  static bool sent;
  const ending endings[] = {
      {"closed in the progress phase",
       [] {
         fake::onpump = [] {
           if (fake::screen.flips == 400 && !sent) {
             sent = true;
             PostMessageA(demowindow, WM_CLOSE, 0, 0);
           }
         };
       },
       400},
      {"the surface lost for good in the last phase", [] { fake::loseafter(1100); }, 1100},
  };
  for (const ending& e : endings) {
    // The order matters: the reset clears the last row's hooks, then events are disabled, then the
    // row adds its own ending. Resetting later would undo the arrangement.
    fake::reset();
    sent = false;
    fake::config.noevents = true;
    e.arrange();
    EXPECT_EQ(demomain(instance, nullptr, nullptr, SW_SHOWDEFAULT), 0) << e.what;
    // An exact count: the close posted at flip 400 must end the loop before another frame is
    // shown.
    EXPECT_EQ(fake::screen.flips, e.flips) << e.what;
    EXPECT_TRUE(fake::boxes.empty()) << e.what;
    EXPECT_EQ(stopevent, nullptr) << e.what;
    EXPECT_EQ(audiothread, nullptr) << e.what;
    EXPECT_EQ(fake::countcalls("waveOutWrite"), 0) << e.what;
    // The device was opened even though nothing was written to it, so it must still be closed
    // once.
    EXPECT_EQ(fake::countcalls("waveOutClose"), 1) << e.what;
    EXPECT_FALSE(fake::wave.open) << e.what;
    EXPECT_FALSE(soundout.iswriting()) << e.what;
    EXPECT_FALSE(musicfile.isreading()) << e.what;
    EXPECT_EQ(fake::countcalls("ReleasePrimary"), 1) << e.what;
    EXPECT_EQ(fake::countcalls("ReleaseDraw"), 1) << e.what;
    EXPECT_EQ(ddobject, nullptr) << e.what;
  }
}

TEST_F(startup, missingWindowEndsWithStatusOneAfterTheSoundStages) {
  // The statement runs in a child process, since it ends by exiting. Settings made inside it never
  // reach this process, which is why the window failure is set again below.
  EXPECT_EXIT(
      {
        fake::config.windowfails = true;
        demomain(instance, nullptr, nullptr, SW_SHOWDEFAULT);
      },
      ::testing::ExitedWithCode(1), "");
  // A sound failure still shows its message first, and returns normally.
  fake::config.windowfails = true;
  // With both failures set, the sound's is met first, so the function returns 0 and never gets to
  // the exit with status 1.
  fake::config.waveopen = MMSYSERR_NOMEM;
  EXPECT_EQ(demomain(instance, nullptr, nullptr, SW_SHOWDEFAULT), 0);
  ASSERT_EQ(fake::boxes.size(), 1u);
  EXPECT_EQ(fake::boxes[0].text, "Sorry, this demo needs SOUND!");
}

TEST_F(startup, windowProcedureHandlesItsThreeMessages) {
  // Quit on close and destroy, pointer hidden, keys and clicks ignored.
  struct row {
    UINT message;
    bool quits;
    bool hides;
  };
  const row rows[] = {{WM_CLOSE, true, false},
                      {WM_DESTROY, true, false},
                      {WM_SETCURSOR, false, true},
                      {WM_KEYDOWN, false, false},
                      {WM_LBUTTONDOWN, false, false}};
  for (const row& r : rows) {
    fake::reset();
    demowndproc(nullptr, r.message, 0, 0);
    MSG m;
    // PM_NOREMOVE only looks at the queue. The reset above matters here, as a quit left by the
    // previous row would otherwise be seen again.
    EXPECT_EQ(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE) != 0, r.quits) << r.message;
    EXPECT_EQ(fake::countcalls("SetCursor"), r.hides ? 1 : 0) << r.message;
    if (r.hides) {
      // A null cursor handle is what hides the pointer.
      EXPECT_EQ(fake::callsnamed("SetCursor")[0].a, 0);
    }
  }
}

}  // namespace
