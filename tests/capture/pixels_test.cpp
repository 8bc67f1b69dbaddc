// The capture's pixel conversions: widening that maps back to the screen,
// YUV as ffmpeg's scaler makes it from the same RGB8 frame, and the rows
// left alone because they did not change giving what a full conversion gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/capture/pixels.h"
#include "tests/capture/helpers.h"

using namespace capturetest;

namespace {

using screen = std::vector<std::uint16_t>;

struct lcg {
  std::uint32_t state;
  std::uint16_t next() { return static_cast<std::uint16_t>((state = state * 1103515245u + 12345u) >> 16); }
};

screen noise(std::uint32_t seed) {
  screen s(640 * 480);
  lcg rand{seed};
  for (auto& p : s) p = rand.next();
  return s;
}

TEST(pixels, everyScreenValueWidensByReplicationAndMapsBack) {
  screen s(640 * 480);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint16_t>(i * 40503u);
  std::vector<unsigned char> rgb(rgbframebytes), bgr0(bgr0framebytes);
  rgbfrom565(s.data(), rgb.data());
  bgr0from565(s.data(), bgr0.data());
  std::vector<bool> seen(65536);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    seen[s[i]] = true;
    ASSERT_EQ((r >> 3) << 11 | (g >> 2) << 5 | b >> 3, s[i]) << "pixel " << i;
    ASSERT_EQ(r & 7, r >> 5);
    ASSERT_EQ(g & 3, g >> 6);
    ASSERT_EQ(b & 7, b >> 5);
    ASSERT_EQ(bgr0[4 * i], b);
    ASSERT_EQ(bgr0[4 * i + 1], g);
    ASSERT_EQ(bgr0[4 * i + 2], r);
    ASSERT_EQ(bgr0[4 * i + 3], 0);
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 65536);
}

TEST(pixels, flatColoursHaveTheirStudioSwingValues) {
  struct flat {
    std::uint16_t pixel;
    int y, u, v;
  };
  const flat cases[] = {{0x0000, 16, 128, 128}, {0xFFFF, 235, 128, 128}, {0xF800, 81, 90, 240},
                        {0x07E0, 145, 54, 34},   {0x001F, 41, 240, 110}};
  yuvconverter yuv;
  ASSERT_TRUE(yuv.start());
  for (const flat& c : cases) {
    SCOPED_TRACE(c.pixel);
    const screen s(640 * 480, c.pixel);
    const unsigned char* out = yuv.convert(s.data());
    // Corners included: the chroma filter reaches past the edges there.
    for (std::size_t i : {std::size_t{0}, std::size_t{640 * 480 - 1}, std::size_t{1000}}) EXPECT_EQ(out[i], c.y);
    for (std::size_t i : {std::size_t{0}, std::size_t{320 * 240 - 1}}) {
      EXPECT_EQ(out[640 * 480 + i], c.u);
      EXPECT_EQ(out[640 * 480 + 320 * 240 + i], c.v);
    }
  }
}

TEST(pixels, yuvIsFfmpegsOwnFromTheRgbFrame) {
  // Noise, then hard edges across and down: every colour, the filter at work.
  std::vector<screen> frames = {noise(5), screen(640 * 480)};
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      frames[1][y * 640 + x] = (y / 3 + x / 5) % 2 ? 0xF81F : (y % 7 ? 0x07E0 : 0xFFFF);
  scratch dir;
  for (const screen& s : frames) {
    SCOPED_TRACE(&s == &frames[0] ? "noise" : "edges");
    std::vector<unsigned char> rgb(rgbframebytes);
    rgbfrom565(s.data(), rgb.data());
    writefile(dir / "f.rgb", std::string(rgb.begin(), rgb.end()));
    const run r = command({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
                           "-video_size", "640x480", "-i", dir / "f.rgb", "-f", "rawvideo",
                           "-pix_fmt", "yuv420p", dir / "f.yuv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<unsigned char> want = readfile(dir / "f.yuv");
    ASSERT_EQ(want.size(), yuvframebytes);
    yuvconverter yuv;
    ASSERT_TRUE(yuv.start());
    const unsigned char* got = yuv.convert(s.data());
    int lumaoff = 0, chromaoff = 0, chromafar = 0;
    for (std::size_t i = 0; i < yuvframebytes; ++i) {
      const int d = std::abs(got[i] - want[i]);
      if (i < 640 * 480) {
        lumaoff += d != 0;
      } else {
        chromaoff += d != 0;
        chromafar += d > 1;
      }
    }
    EXPECT_EQ(lumaoff, 0);
    EXPECT_EQ(chromafar, 0);
    // The scaler rounds its intermediate sums its own way: a step apart at
    // most, and rarely (about one value in eight on noise, one in a hundred
    // on the show).
    EXPECT_LT(chromaoff, 320 * 240 * 2 / 5) << chromaoff << " chroma values a step off";
  }
}

TEST(pixels, convertingOnlyTheChangedRowsGivesAFullConversion) {
  yuvconverter kept;
  ASSERT_TRUE(kept.start());
  screen s = noise(9);
  kept.convert(s.data());
  lcg rand{3};
  // Single rows at both edges and around a chroma row's reach, then spans.
  const int changes[][2] = {{0, 1}, {479, 480}, {1, 2}, {3, 4}, {4, 5}, {236, 237}, {241, 242},
                            {476, 477}, {100, 130}, {0, 480}, {300, 300}};
  for (const auto& c : changes) {
    SCOPED_TRACE("rows " + std::to_string(c[0]) + " to " + std::to_string(c[1]));
    for (int y = c[0]; y < c[1]; ++y)
      for (int x = 0; x < 640; x += 1 + rand.next() % 7) s[y * 640 + x] = rand.next();
    const unsigned char* got = kept.convert(s.data());
    yuvconverter fresh;
    ASSERT_TRUE(fresh.start());
    const unsigned char* want = fresh.convert(s.data());
    std::size_t wrong = 0, first = 0;
    for (std::size_t i = 0; i < yuvframebytes; ++i)
      if (got[i] != want[i] && wrong++ == 0) first = i;
    EXPECT_EQ(wrong, 0u) << "first at byte " << first;
  }
}

}  // namespace
