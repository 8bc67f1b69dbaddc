// The frame routine stepped frame by frame on the fake display.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "show/demo.h"
#include "show/display.h"
#include "show/sequencer.h"
#include "show/timeline.h"
#include "tests/fake/fake.h"

namespace {

using timeline::phasestart;

class show : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    fake::logging = false;
  }
  void start(LONG pitch = 1280) {
    fake::config.pitch = pitch;
    fake::startdisplay();
    percentchance(10);  // the start-up's draw comes before the show's
  }
  // Runs frames up to and including frame n (counted from 0).
  void runto(int n) {
    while (frame <= n) {
      drawframe();
      ++frame;
    }
  }
  // The buffer drawn in the last frame (the flip has put it at the back).
  const std::uint16_t* drawn() const {
    return reinterpret_cast<const std::uint16_t*>(
        fake::screen.buffer[fake::screen.front ^ 1].data());
  }
  std::uint16_t px(int x, int y) const { return drawn()[y * (fake::config.pitch / 2) + x]; }
  int frame = 0;
};

// Runs the whole show, recording the phase each frame is drawn in, until the
// lock of frame `last` fails.
std::vector<int> phasesuntil(int last) {
  static std::vector<int> seen;
  seen.clear();
  fake::onlock = [last](int n) {
    if (n > last) return DDERR_GENERIC;
    seen.push_back(showphase);
    return DD_OK;
  };
  while (seen.size() < static_cast<std::size_t>(last)) drawframe();
  return seen;
}

TEST_F(show, phasesChangeAtTheirFrames) {
  start();
  const std::vector<int> phase = phasesuntil(1100);
  for (int p = phaseblack; p <= phasefinal; ++p) {
    EXPECT_EQ(phase[phasestart[p]], p) << p;
    if (p > phaseblack) {
      EXPECT_EQ(phase[phasestart[p] - 1], p - 1) << p;
    }
  }
  EXPECT_EQ(phase.back(), phasefinal);
}

TEST_F(show, timelineOfCountersAndPhases) {
  start();
  struct expect {
    int frame;  // after this frame
    int phase, dots, music, noise;
  };
  // Each phase's last frame leaves the next phase set.
  const int musicframe = timeline::musicframe;
  const int noiseframe = timeline::noiseframe;
  const expect table[] = {
      {0, phaseblack, 0, 0, 0},
      {phasestart[phasefadein] - 1, phasefadein, 0, 0, 0},
      {phasestart[phaseslide] - 1, phaseslide, 0, 0, 0},
      {264, phaseslide, 0, 0, 0},
      {265, phaseslide, 1, 0, 0},
      {298, phaseslide, 2, 0, 0},
      {phasestart[phaseprogress] - 1, phaseprogress, 2, 0, 0},
      {373, phaseprogress, 3, 0, 0},
      {musicframe - 1, phaseprogress, 3, 0, 0},
      {musicframe, phaseprogress, 4, 1, 0},
      {1021, phaseprogress, 19, 1, 0},
      {noiseframe - 1, phaseprogress, 19, 1, 0},
      {noiseframe, phasedump, 20, 1, 1},
      {phasestart[phasefinal] - 2, phasedump, 20, 1, 1},
  };
  for (const expect& e : table) {
    runto(e.frame);
    EXPECT_EQ(showphase, e.phase) << "frame " << e.frame;
    EXPECT_EQ(dotcount, e.dots) << "frame " << e.frame;
    EXPECT_EQ(musicon.load(), e.music) << "frame " << e.frame;
    EXPECT_EQ(noiseon.load(), e.noise) << "frame " << e.frame;
  }
}

TEST_F(show, dotPairsArriveOnTheirFrames) {
  start();
  const auto& frames = timeline::pairframes;
  for (int pair = 0; pair < 20; ++pair) {
    runto(frames[pair] - 1);
    ASSERT_EQ(dotcount, pair) << "before frame " << frames[pair];
    runto(frames[pair]);
    ASSERT_EQ(dotcount, pair + 1) << "frame " << frames[pair];
    // The squares of every pair so far, and nothing right of them.
    const int squares = 2 * (pair + 1);
    for (int i = 0; i < squares; ++i)
      for (int dy = 0; dy < 2; ++dy) {
        ASSERT_EQ(px(6 * i, 470 + dy), 0xFFFF);
        ASSERT_EQ(px(6 * i + 1, 470 + dy), 0xFFFF);
        ASSERT_NE(px(6 * i + 2, 470 + dy), 0xFFFF);
      }
    ASSERT_NE(px(6 * squares, 470), 0xFFFF);
  }
  EXPECT_EQ(nextdot, 840 + 18);  // drawn at the 20th pair and never reached
}

TEST_F(show, slideTableAndRestingLogo) {
  struct row {
    int t, x, s, columns;
  };
  const row table[] = {{1, 638, 193, 2}, {2, 637, 133, 3}, {10, 627, 253, 13},  {32, 605, 0, 35},
                       {64, 580, 0, 60}, {96, 565, 0, 75}, {114, 560, 245, 80}, {127, 560, 1, 80}};
  for (const row& r : table) {
    const slideposition at = slideat(r.t);
    EXPECT_EQ(at.x, r.x) << r.t;
    EXPECT_EQ(at.s, r.s) << r.t;
    EXPECT_EQ(640 - at.x, r.columns) << r.t;
    // The float form: f = d * 5/1024 as a float, chopped.
    const int d = (128 - r.t) * (128 - r.t);
    const float f = static_cast<float>(d * 0.0048828125);
    EXPECT_EQ(static_cast<int>(f + 560.0), at.x);
    EXPECT_EQ(static_cast<int>((f - static_cast<int>(f)) * 256.0), at.s);
  }
  // On screen: the frame of slide tick t draws the logo at slideat(t).
  start();
  runto(phasestart[phaseslide] - 1 + 10);
  std::vector<std::uint16_t> want(640 * 480, 0);
  const slideposition at = slideat(10);
  blitgray(want.data(), logopic, at.x, 0, 80, 80, 1280, 256, at.s);
  for (int y = 0; y < 80; ++y)
    for (int x = 540; x < 640; ++x) ASSERT_EQ(px(x, y), want[y * 640 + x]) << x << "," << y;
  runto(400);
  std::fill(want.begin(), want.end(), 0);
  blitgray(want.data(), logopic, 560, 0, 80, 80, 1280, 256, 0);
  for (int y = 0; y < 80; ++y)
    for (int x = 560; x < 640; ++x) ASSERT_EQ(px(x, y), want[y * 640 + x]);
}

TEST_F(show, bannerFadesInWithoutBrightness0Or128) {
  start();
  // Brightness of frame n: 1..127 in phase 1, 129..255 in phase 2, then 256.
  struct fade {
    int frame, brightness;
  };
  const fade table[] = {{phasestart[phasefadein], 1},         {100, 40},
                        {phasestart[phaseslide] - 1, 127},    {phasestart[phaseslide], 129},
                        {phasestart[phaseprogress] - 1, 255}, {phasestart[phaseprogress], 256}};
  std::vector<std::uint16_t> want(640 * 480);
  for (const fade& f : table) {
    runto(f.frame);
    std::fill(want.begin(), want.end(), 0);
    blitgray(want.data(), bannerpic, 0, 380, 640, 90, 1280, f.brightness, 0);
    for (int y = 380; y < 470; ++y)
      for (int x = 0; x < 640; ++x) ASSERT_EQ(px(x, y), want[y * 640 + x]) << f.frame;
  }
}

TEST_F(show, blackFramesClearBothBuffers) {
  start();
  for (auto& b : fake::screen.buffer) std::memset(b.data(), 0x55, b.size());
  runto(0);
  // Frame 0 cleared only the buffer it drew into.
  EXPECT_EQ(fake::screen.buffer[fake::screen.front ^ 1][1000], 0);
  EXPECT_EQ(fake::screen.buffer[fake::screen.front][1000], 0x55);
  runto(phasestart[phasefadein] - 1);
  for (auto& b : fake::screen.buffer)
    for (std::uint8_t v : b) ASSERT_EQ(v, 0);
}

TEST_F(show, dumpWritesStripsOneToThirtySix) {
  start();
  runto(timeline::noiseframe);
  ASSERT_EQ(showphase, phasedump);
  std::vector<std::uint8_t> at[2] = {fake::screen.buffer[0], fake::screen.buffer[1]};
  const int firstbuffer = fake::screen.front;
  int lastbuffer = 0;
  for (int k = 1; k <= 36; ++k) {
    lastbuffer = fake::screen.front;
    drawframe();
    ++frame;
    const std::uint8_t* s = fake::screen.buffer[lastbuffer].data() + 16384 * k;
    for (int i = 0; i < 16384; i += 2)
      ASSERT_EQ(s[i] | s[i + 1] << 8, fake::imagevalue(8192 * k + i)) << "strip " << k;
  }
  (void)firstbuffer;
  // Strip 0 and the last 8192 bytes of the 480 rows are as they were.
  for (int b = 0; b < 2; ++b) {
    EXPECT_EQ(std::memcmp(fake::screen.buffer[b].data(), at[b].data(), 16384), 0);
    EXPECT_EQ(std::memcmp(fake::screen.buffer[b].data() + 614400 - 8192,
                          at[b].data() + 614400 - 8192, 8192),
              0);
  }
  // Odd strips gathered in one buffer, even in the other.
  const int odd = (fake::screen.front ^ 1) == lastbuffer ? lastbuffer ^ 1 : lastbuffer;
  (void)odd;
  for (int k = 1; k <= 36; ++k) {
    const std::uint8_t* mine = fake::screen.buffer[k % 2 == 0 ? lastbuffer : lastbuffer ^ 1].data();
    const std::uint8_t* other =
        fake::screen.buffer[k % 2 == 0 ? lastbuffer ^ 1 : lastbuffer].data();
    ASSERT_EQ(mine[16384 * k] | mine[16384 * k + 1] << 8, fake::imagevalue(8192 * k)) << k;
    ASSERT_NE(std::memcmp(mine + 16384 * k, other + 16384 * k, 16384), 0) << k;
  }
  EXPECT_EQ(showphase, phasedump);  // the 37th frame of the dump ends it
}

TEST_F(show, dumpLengthFollowsThePitch) {
  for (LONG pitch : {1280L, 1536L, 2048L}) {
    fake::reset();
    fake::logging = false;
    start(pitch);
    const std::vector<int> phase = phasesuntil(1200);
    const long dumpframes = std::count(phase.begin(), phase.end(), phasedump);
    EXPECT_EQ(dumpframes, pitch * 480 / 16384) << pitch;
    EXPECT_EQ(phase[phasestart[phasedump]], phasedump);
  }
}

TEST_F(show, hangFlipsUntilALockFailsThenQuits) {
  start();
  runto(phasestart[phasefinal] - 2);
  const int failat = fake::screen.locks + 1 + 500;
  fake::onlock = [failat](int n) { return n == failat ? DDERR_GENERIC : DD_OK; };
  fake::logging = true;
  drawframe();  // the dump's last frame, then the last phase's endless flipping
  EXPECT_EQ(showphase, phasefinal);
  EXPECT_EQ(fake::countcalls("Flip"), 500);
  // The failed lock still unlocks; the state stays as it was.
  ASSERT_FALSE(fake::calls.empty());
  EXPECT_EQ(fake::calls.back().name, "Unlock");
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), FALSE);
  EXPECT_EQ(m.message, WM_QUIT);
}

TEST_F(show, lostSurfaceIsRestoredInTheSameFrame) {
  start();
  runto(300);
  const int lost = fake::screen.locks + 1;
  fake::onlock = [lost](int n) { return n == lost ? DDERR_SURFACELOST : DD_OK; };
  fake::logging = true;
  const int tick = phasetick;
  runto(301);
  EXPECT_EQ(phasetick, tick + 1);
  const char* order[] = {"Lock", "Unlock", "Restore", "Lock", "Unlock", "Flip"};
  ASSERT_EQ(fake::calls.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(fake::calls[i].name, order[i]);
  const std::vector<std::uint8_t> withloss = fake::screen.buffer[fake::screen.front ^ 1];
  // The frame looks as it would have without the loss.
  fake::reset();
  fake::logging = false;
  frame = 0;
  start();
  runto(301);
  EXPECT_EQ(fake::screen.buffer[fake::screen.front ^ 1], withloss);
}

TEST_F(show, lockArgumentsAndFlipFlags) {
  start();
  fake::calls.clear();
  fake::logging = true;
  runto(0);
  const fake::call lock = fake::callsnamed("Lock").at(0);
  EXPECT_EQ(lock.a, 0);
  EXPECT_EQ(lock.b, static_cast<std::intptr_t>(sizeof(DDSURFACEDESC)));
  EXPECT_EQ(lock.c, static_cast<std::intptr_t>(DDLOCK_WRITEONLY));
  EXPECT_EQ(lock.d, 0);
  const fake::call flip = fake::callsnamed("Flip").at(0);
  EXPECT_EQ(flip.a, 0);
  EXPECT_EQ(flip.b, static_cast<std::intptr_t>(DDFLIP_WAIT));
}

}  // namespace

namespace {

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Whole-screen fingerprints at telling frames: a change to any picture, the
// ramp, the blitter or the timeline shows here first. Regenerate them only
// for a deliberate change (the test prints what it got).
TEST_F(show, goldenScreens) {
  start();
  struct golden {
    int frame;
    std::uint64_t hash;
  };
  const golden table[] = {
      {0, 0x4f2d9f141eeda325ull},   {120, 0x9744a7598e9279daull},  {250, 0x26d226a1d9aa73d1ull},
      {700, 0xc706248e630666c3ull}, {1040, 0x3aa8590e1b232d50ull},
  };
  for (const golden& g : table) {
    runto(g.frame);
    const std::uint64_t h = fnv1a(fake::screen.buffer[fake::screen.front ^ 1]);
    EXPECT_EQ(h, g.hash) << "frame " << g.frame << ": 0x" << std::hex << h;
  }
}

}  // namespace
