// Layout checks on the committed pictures: what the show's blits rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using picture = std::vector<std::uint8_t>;

picture load(const std::string &name) {
  std::ifstream in(std::string(AQ_ASSETS_DIR) + "/" + name, std::ios::binary);
  // A file that cannot be opened yields an empty vector, so each test asserts the size before it
  // indexes any pixel.
  return picture(std::istreambuf_iterator<char>(in), {});
}

constexpr int bw = 640, bh = 90;
// Both ends are inclusive: the generator's box starts at 228 and is 186 wide, so its last column
// is 228 + 186 - 1 = 413.
constexpr int top = 22, bottom = 67, left = 228, right = 413;

bool rulerow(int y) { return y == 12 || y == 13 || y == 76 || y == 77; }

TEST(Banner, RulesFullWidthAndNothingOutsideTheWordBox) {
  const picture b = load("bannerpic.raw");
  ASSERT_EQ(b.size(), std::size_t(bw * bh));
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x) {
      const int v = b[y * bw + x];
      if (rulerow(y)) {
        ASSERT_EQ(v, 255) << "rule at " << x << "," << y;
      } else if (y < top || y > bottom || x < left || x > right) {
        ASSERT_EQ(v, 0) << "stray ink at " << x << "," << y;
      }
    }
}

TEST(Banner, WordFillsItsBoxWithAntialiasedGlyphs) {
  const picture b = load("bannerpic.raw");
  ASSERT_EQ(b.size(), std::size_t(bw * bh));
  // The extremes start inverted, so a banner without ink fails the bounds checks below.
  int x0 = bw, x1 = -1, y0 = bh, y1 = -1, solid = 0, edge = 0;
  std::vector<bool> inkcol(bw, false);
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) {
      const int v = b[y * bw + x];
      if (v == 0) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      inkcol[x] = true;
      (v == 255 ? solid : edge) += 1;
    }
  // One pixel of slack per side allows for the generator's inset and for centring in the direction
  // that does not set the scale.
  EXPECT_LE(x0, left + 1);
  EXPECT_GE(x1, right - 1);
  EXPECT_LE(y0, top + 1);
  EXPECT_GE(y1, bottom - 1);
  EXPECT_GT(solid, 1000) << "strokes should have full-white cores";
  EXPECT_GT(edge, 300) << "edges should be anti-aliased";
  // "loading." has eight glyphs; each stands apart from its neighbours.
  int runs = 0;
  // A run starts where an inked column follows a blank one; columns left of the box were never
  // marked, so x - 1 is false at the first step.
  for (int x = left; x <= right; ++x) runs += inkcol[x] && !inkcol[x - 1];
  EXPECT_EQ(runs, 8);
}

TEST(Logo, IsAShapedMarkOnBlack) {
  const picture l = load("logopic.raw");
  ASSERT_EQ(l.size(), 6400u);
  const auto count = [&](int lo, int hi) {
    return std::count_if(l.begin(), l.end(), [&](int v) { return v >= lo && v <= hi; });
  };
  EXPECT_EQ(l[0], 0);
  EXPECT_EQ(l[79], 0);
  EXPECT_EQ(l[79 * 80], 0);
  EXPECT_EQ(l[6399], 0);
  EXPECT_GT(count(0, 8), 1600) << "background should be black";
  // The ring, 0.8 * 255 = 204, counts as bright, while the badge shades down to about 166 and its
  // lower part lands in the middle range.
  EXPECT_GT(count(200, 255), 640) << "the mark should have bright areas";
  EXPECT_GT(count(32, 199), 200) << "shape edges should be anti-aliased";
  // Shapes, not noise: uniform noise jumps between more than half of all
  // neighbours, clean shapes only along their edges.
  int jumps = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 1; x < 80; ++x) jumps += std::abs(l[y * 80 + x] - l[y * 80 + x - 1]) > 64;
  // The limit is a quarter of the 6320 horizontal pairs, 1580.
  EXPECT_LT(jumps, 80 * 79 / 4);
}

}  // namespace
