// The flash analysis on made-up frames: what flashes, how fast, how large,
// how bright and how red it must be to count, and the show's own verdict,
// which its readers must be told wherever they start it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/capture/flash.h"
#include "show/timeline.h"
#include "tests/capture/helpers.h"

using namespace capturetest;

namespace {

using screen = std::vector<std::uint16_t>;

constexpr std::uint16_t black = 0x0000, white = 0xFFFF;
constexpr std::uint16_t gray239 = 0xEF7D;  // sRGB 239: relative luminance 0.86
constexpr std::uint16_t gray198 = 0xC618;  // sRGB 198, 195, 198: 0.55
constexpr std::uint16_t gray82 = 0x528A;   // sRGB 82, 81, 82: 0.084
constexpr std::uint16_t gray90 = 0x5AEB;   // sRGB 90, 93, 90: 0.107
constexpr std::uint16_t darkred = 0x9000;  // sRGB red 148: luminance 0.063, all red

// w x h of colour a on b at (x, y), a and b trading places every period frames.
struct blink {
  int x, y, w, h;
  std::uint16_t a, b;
  int period;
};

flashchecker analysed(const std::vector<blink>& blinks, int frames, std::uint16_t ground = black) {
  flashchecker check;
  EXPECT_TRUE(check.start(60, frames));
  screen s(640 * 480);
  for (int f = 0; f < frames; ++f) {
    std::fill(s.begin(), s.end(), ground);
    for (const blink& k : blinks)
      for (int y = k.y; y < k.y + k.h; ++y)
        for (int x = k.x; x < k.x + k.w; ++x) s[y * 640 + x] = (f / k.period) % 2 ? k.b : k.a;
    check.frame(s.data());
  }
  return check;
}

TEST(flash, countsPairsOfOpposingChangesInTheWorstSecond) {
  struct rate {
    int period;  // frames per state
    int flashes;
  };
  // Every frame: 30 a second. Every 10 frames: 6 changes a second, 3 flashes,
  // not over the line; every 8: 7 or 8 changes, 4 flashes.
  const rate cases[] = {{1, 30}, {2, 15}, {8, 4}, {10, 3}, {30, 1}};
  for (const rate& c : cases) {
    SCOPED_TRACE(c.period);
    const flashchecker check = analysed({{0, 0, 640, 480, black, white, c.period}}, 180);
    EXPECT_EQ(check.worstgeneral().flashes, c.flashes);
    EXPECT_EQ(check.exceeds(), c.flashes > 3);
    EXPECT_EQ(check.worstred().flashes, 0);
  }
}

// Sequences with the verdict published practice gives them: flashing at more
// than three a second fails (seven transitions in a second are three and a
// half flashes), at three or under it passes, and only when a quarter of a
// field flashes together; saturated red counts on its own; a field falling
// while another rises is counted from either direction.
TEST(flash, syntheticSequencesGetThePublishedVerdicts) {
  constexpr std::uint16_t red = 0xF800;  // sRGB 255, 0, 0
  struct region {
    int x, y, w, h;
    std::uint16_t off, on;
    // Whether the region shows on at frame n.
    std::function<bool(int)> lit;
  };
  // Flicker at num / den Hz, 60 frames a second: 2 num / den changes a second.
  const auto hz = [](int num, int den) {
    return [=](int n) { return (n * 2 * num) / (60 * den) % 2 == 1; };
  };
  // Field A falls at frame 10 and then changes every 7 frames, changes times;
  // field B rises at frame 10, once.
  const auto changes = [](int count) {
    return [=](int n) { return (n < 10 ? 0 : std::min(count, (n - 10) / 7 + 1)) % 2 == 0; };
  };
  const auto risesonce = [](int n) { return n >= 10; };
  struct sequence {
    const char* what;
    std::vector<region> regions;
    double general, red;  // flashes in the worst second
    bool fails;
  };
  const sequence cases[] = {
      {"2.9 Hz, whole screen", {{0, 0, 640, 480, black, white, hz(29, 10)}}, 3, 0, false},
      {"3 Hz, whole screen", {{0, 0, 640, 480, black, white, hz(3, 1)}}, 3, 0, false},
      {"3.33 Hz, whole screen", {{0, 0, 640, 480, black, white, hz(10, 3)}}, 3.5, 0, true},
      {"3.4 Hz, whole screen", {{0, 0, 640, 480, black, white, hz(17, 5)}}, 3.5, 0, true},
      {"10 Hz, whole screen", {{0, 0, 640, 480, black, white, hz(10, 1)}}, 10, 0, true},
      {"10 Hz, 80 x 80: under a quarter of a field",
       {{200, 200, 80, 80, black, white, hz(10, 1)}},
       0,
       0,
       false},
      {"10 Hz, 120 x 120", {{200, 200, 120, 120, black, white, hz(10, 1)}}, 10, 0, true},
      {"10 Hz, saturated red", {{0, 0, 640, 480, black, red, hz(10, 1)}}, 10, 10, true},
      {"10 Hz, saturated red, 80 x 80", {{200, 200, 80, 80, black, red, hz(10, 1)}}, 0, 0, false},
      {"2.9 Hz, saturated red", {{0, 0, 640, 480, black, red, hz(29, 10)}}, 3, 3, false},
      {"one field falls first, seven changes, as another rises",
       {{0, 0, 200, 200, black, white, changes(7)}, {400, 0, 200, 200, black, white, risesonce}},
       3.5,
       0,
       true},
      {"one field falls first, eight changes, as another rises",
       {{0, 0, 200, 200, black, white, changes(8)}, {400, 0, 200, 200, black, white, risesonce}},
       4,
       0,
       true},
  };
  for (const sequence& c : cases) {
    SCOPED_TRACE(c.what);
    flashchecker check;
    ASSERT_TRUE(check.start(60, 180));
    screen s(640 * 480);
    for (int f = 0; f < 180; ++f) {
      std::fill(s.begin(), s.end(), black);
      for (const region& r : c.regions)
        for (int y = r.y; y < r.y + r.h; ++y)
          std::fill_n(s.begin() + y * 640 + r.x, r.w, r.lit(f) ? r.on : r.off);
      check.frame(s.data());
    }
    EXPECT_EQ(check.worstgeneral().flashes, c.general);
    EXPECT_EQ(check.worstred().flashes, c.red);
    EXPECT_EQ(check.exceeds(), c.fails);
  }
}

TEST(flash, aFlashCountsWhenAQuarterOfOneFieldChangesTheSameWay) {
  struct area {
    std::vector<blink> blinks;
    bool counts;
  };
  const area cases[] = {
      {{{100, 100, 93, 92, black, white, 1}}, true},   // 8556 pixels: over 8520
      {{{100, 100, 92, 92, black, white, 1}}, false},  // 8464
      // Two of 6400 each: within one 213 x 160 field they add up, far apart they do not.
      {{{0, 0, 80, 80, black, white, 1}, {120, 70, 80, 80, black, white, 1}}, true},
      {{{0, 0, 80, 80, black, white, 1}, {500, 350, 80, 80, black, white, 1}}, false},
      // In opposite phase: a field holds 6400 rising and 6400 falling, never 8520 one way.
      {{{0, 0, 80, 80, black, white, 1}, {120, 70, 80, 80, white, black, 1}}, false},
  };
  for (const area& c : cases) {
    SCOPED_TRACE(&c - cases);
    const flashchecker check = analysed(c.blinks, 120);
    EXPECT_EQ(check.worstgeneral().flashes, c.counts ? 30 : 0);
    EXPECT_EQ(check.exceeds(), c.counts);
  }
}

TEST(flash, aGeneralFlashChangesByATenthWithTheDarkerStateBelowEightTenths) {
  struct pair {
    std::uint16_t a, b;
    bool counts;
  };
  const pair cases[] = {
      {white, gray239, false},  // 0.14 apart, but the darker is 0.86
      {white, gray198, true},   // 0.45 apart, darker 0.55
      {black, gray82, false},   // 0.084 apart
      {black, gray90, true},    // 0.107
  };
  for (const pair& c : cases) {
    SCOPED_TRACE(c.b);
    const flashchecker check = analysed({{0, 0, 640, 480, c.a, c.b, 1}}, 120);
    EXPECT_EQ(check.worstgeneral().flashes, c.counts ? 30 : 0);
  }
}

TEST(flash, aDarkRedFlashIsARedFlashAndNotAGeneralOne) {
  const flashchecker check = analysed({{0, 0, 640, 480, black, darkred, 2}}, 120);
  EXPECT_EQ(check.worstgeneral().flashes, 0);
  EXPECT_EQ(check.worstred().flashes, 15);
  EXPECT_TRUE(check.exceeds());
}

TEST(flash, aSlowFadeUpAndDownIsOneFlashAndTheWorstSecondIsFound) {
  // Up over 40 frames and down over 40, then still: each step is small,
  // the peak and the valley are far apart.
  flashchecker check;
  ASSERT_TRUE(check.start(60, 400));
  screen s(640 * 480);
  for (int f = 0; f < 400; ++f) {
    const int level = f < 100 ? 0 : f < 140 ? (f - 100) * 6 : f < 180 ? (180 - f) * 6 : 0;
    const unsigned g = static_cast<unsigned>(level) * 31 / 240;
    std::fill(s.begin(), s.end(), static_cast<std::uint16_t>(g << 11 | (2 * g) << 5 | g));
    check.frame(s.data());
  }
  const flashsecond w = check.worstgeneral();
  EXPECT_EQ(w.flashes, 1);
  EXPECT_GE(w.first, 100);
  EXPECT_LT(w.first, 180);
  EXPECT_FALSE(check.exceeds());
}

// ---- the show ---------------------------------------------------------------------

bool haswarning(const std::string& path) {
  const std::vector<unsigned char> text = readfile(path);
  EXPECT_FALSE(text.empty()) << path;
  return std::string(text.begin(), text.end()).find("Photosensitivity warning") !=
         std::string::npos;
}

TEST(flashshow, theLastPhaseFlashesAndEveryPlaceTheShowStartsSaysSo) {
  const run r = capture({"--flashcheck"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The two buffers trade places at every flip from the dump on.
  EXPECT_NE(r.out.find("general flashes: at most 30 in one second"), std::string::npos) << r.out;
  const std::size_t at = r.out.find("in frames ");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_GE(std::stoi(r.out.substr(at + 10)), timeline::noiseframe) << "flashing before the dump";
  const bool exceeds = r.out.find("verdict: exceeds three flashes") != std::string::npos;
  EXPECT_TRUE(exceeds) << r.out;
  for (const char* file :
       {"README.md", "packaging/readme-windows.txt", "packaging/amberquillon.6.in",
        "packaging/CMakeLists.txt", "platform/web/site/index.html"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(haswarning(std::string(AQ_SOURCE_DIR) / file), exceeds);
  }
}

}  // namespace
