// The capture's pixel conversions: widening that maps back to the screen,
// YUV as ffmpeg's scaler makes it from the same RGB8 frame, and the rows
// left alone because they did not change giving what a full conversion gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/capture/pixels.h"
#include "tests/capture/helpers.h"

using namespace capturetest;

namespace {

using screen = std::vector<std::uint16_t>;

// A small linear congruential generator that fixes each test's pixels by its seed. The state wraps
// modulo 2^32, and only its upper 16 bits are handed out because the low bits of such a generator
// repeat after short periods.
struct lcg {
  std::uint32_t state;
  std::uint16_t next() {
    return static_cast<std::uint16_t>((state = state * 1103515245u + 12345u) >> 16);
  }
};

screen noise(std::uint32_t seed) {
  screen s(640 * 480);
  lcg rand{seed};
  for (auto& p : s) p = rand.next();
  return s;
}

TEST(pixels, everyScreenValueWidensByReplicationAndMapsBack) {
  screen s(640 * 480);
  // Since 40503 is odd, multiplying by it modulo 65536 only reorders the 16-bit values. Thus 65536
  // pixels in a row hold each value once, and the 307200 pixels of a screen cover them all.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint16_t>(i * 40503u);
  std::vector<unsigned char> rgb(rgbframebytes), bgr0(bgr0framebytes);
  rgbfrom565(s.data(), rgb.data());
  bgr0from565(s.data(), bgr0.data());
  std::vector<bool> seen(65536);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    seen[s[i]] = true;
    ASSERT_EQ((r >> 3) << 11 | (g >> 2) << 5 | b >> 3, s[i]) << "pixel " << i;
    // Replication puts a channel's top bits into the bits the widening adds. A five-bit 19 (10011)
    // becomes 156 (10011100), where 156 & 7 and 156 >> 5 are both 4. Green has six bits, so only
    // two are copied.
    ASSERT_EQ(r & 7, r >> 5);
    ASSERT_EQ(g & 3, g >> 6);
    ASSERT_EQ(b & 7, b >> 5);
    ASSERT_EQ(bgr0[4 * i], b);
    ASSERT_EQ(bgr0[4 * i + 1], g);
    ASSERT_EQ(bgr0[4 * i + 2], r);
    ASSERT_EQ(bgr0[4 * i + 3], 0);
  }
  // Guards the test's own input: if the multiplier or the frame size changed so that some value
  // was missed, the checks above would pass without having covered it.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 65536);
}

TEST(pixels, flatColoursHaveTheirStudioSwingValues) {
  struct flat {
    std::uint16_t pixel;
    int y, u, v;
  };
  // Black, white and the three pure primaries at full strength, so that a swapped channel or a
  // wrong offset shows at once. Luma runs from 16 to 235 here, and 128 is chroma without colour.
  const flat cases[] = {{0x0000, 16, 128, 128},
                        {0xFFFF, 235, 128, 128},
                        {0xF800, 81, 90, 240},
                        {0x07E0, 145, 54, 34},
                        {0x001F, 41, 240, 110}};
  // One converter takes all five colours in turn, so from the second on, each frame replaces every
  // row of the one before and nothing of the old colour may remain.
  yuvconverter yuv;
  ASSERT_TRUE(yuv.start());
  for (const flat& c : cases) {
    SCOPED_TRACE(c.pixel);
    const screen s(640 * 480, c.pixel);
    const unsigned char* out = yuv.convert(s.data());
    // Corners included: the chroma filter reaches past the edges there.
    for (std::size_t i : {std::size_t{0}, std::size_t{640 * 480 - 1}, std::size_t{1000}})
      EXPECT_EQ(out[i], c.y);
    // The planes follow one another: 307200 luma bytes, then 76800 of U from offset 307200, then
    // 76800 of V from offset 384000. The first and last sample of each chroma plane are checked.
    for (std::size_t i : {std::size_t{0}, std::size_t{320 * 240 - 1}}) {
      EXPECT_EQ(out[640 * 480 + i], c.u);
      EXPECT_EQ(out[640 * 480 + 320 * 240 + i], c.v);
    }
  }
}

TEST(pixels, yuvIsFfmpegsOwnFromTheRgbFrame) {
  // Noise, then hard edges across and down: every colour, the filter at work.
  std::vector<screen> frames = {noise(5), screen(640 * 480)};
  // Blocks are five columns wide and three rows high. With odd sizes, edges such as the ones at
  // column 5 and row 3 fall inside a 2 x 2 chroma block, so the filter has to mix colours there.
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      frames[1][y * 640 + x] = (y / 3 + x / 5) % 2 ? 0xF81F : (y % 7 ? 0x07E0 : 0xFFFF);
  scratch dir;
  for (const screen& s : frames) {
    SCOPED_TRACE(&s == &frames[0] ? "noise" : "edges");
    std::vector<unsigned char> rgb(rgbframebytes);
    rgbfrom565(s.data(), rgb.data());
    writefile(dir / "f.rgb", std::string(rgb.begin(), rgb.end()));
    // Both frames go through the same two file names, so -y is needed for the second pass to
    // overwrite the first one's output instead of being refused.
    const run r = command({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
                           "-video_size", "640x480", "-i", dir / "f.rgb", "-f", "rawvideo",
                           "-pix_fmt", "yuv420p", dir / "f.yuv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<unsigned char> want = readfile(dir / "f.yuv");
    // The loop below indexes both buffers up to yuvframebytes, so a short file from ffmpeg has to
    // stop the test here.
    ASSERT_EQ(want.size(), yuvframebytes);
    yuvconverter yuv;
    ASSERT_TRUE(yuv.start());
    const unsigned char* got = yuv.convert(s.data());
    // Luma must match exactly. Chroma may differ by one step in fewer than 30720 of its 153600
    // values, and chromafar counts differences larger than that, of which none is allowed.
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

// Converts a frame, then changes each span of rows in turn: the converter
// that saw every frame must give what a fresh one makes of the last.
namespace {

// Changes pile up in s, so a row that kept failed to refresh in one span would still show as wrong
// in later ones. Each span is half open: {0, 1} is row 0 alone, and {300, 300} changes nothing, so
// the same frame is converted twice. An ASSERT here leaves only this helper, not the calling test.
void changedrowsgiveafullconversion(const picturelayout& l, bool full, std::uint32_t seed,
                                    std::uint32_t changeseed,
                                    const std::vector<std::pair<int, int>>& changes) {
  yuvconverter kept;
  ASSERT_TRUE(kept.start(l, full));
  screen s = noise(seed);
  kept.convert(s.data());
  lcg rand{changeseed};
  for (const auto& [from, to] : changes) {
    SCOPED_TRACE("rows " + std::to_string(from) + " to " + std::to_string(to));
    // Column 0 of each row gets a new draw, then columns 1 to 7 further on, so a row is changed in
    // scattered places and comparing only part of it would not be enough.
    for (int y = from; y < to; ++y)
      for (int x = 0; x < 640; x += 1 + rand.next() % 7) s[y * 640 + x] = rand.next();
    const unsigned char* got = kept.convert(s.data());
    yuvconverter fresh;
    ASSERT_TRUE(fresh.start(l, full));
    const unsigned char* want = fresh.convert(s.data());
    std::size_t wrong = 0, first = 0;
    // The counter goes up only on a mismatch, as && stops before it otherwise, so first keeps the
    // offset of the earliest wrong byte.
    for (std::size_t i = 0; i < kept.framebytes(); ++i)
      if (got[i] != want[i] && wrong++ == 0) first = i;
    EXPECT_EQ(wrong, 0u) << "first at byte " << first;
  }
}

}  // namespace

TEST(pixels, convertingOnlyTheChangedRowsGivesAFullConversion) {
  // Single rows at both edges and around a chroma row's reach, then spans.
  changedrowsgiveafullconversion(picturelayout(), false, 9, 3,
                                 {{0, 1},
                                  {479, 480},
                                  {1, 2},
                                  {3, 4},
                                  {4, 5},
                                  {236, 237},
                                  {241, 242},
                                  {476, 477},
                                  {100, 130},
                                  {0, 480},
                                  {300, 300}});
}

// ---- upscaled ------------------------------------------------------------------

TEST(pixels, thePictureFitsAtTheLargestWholeScaleCentredOnEvenCorners) {
  struct fit {
    int width, height, scale;
    picturelayout want;
  };
  // Zeros leave the choice to fitpicture. For 1920 x 1080 the height allows 2 (1080 / 480) and the
  // width 3, so the scale is 2, the picture 1280 x 960 and the corner (320, 60). At 644 x 482 the
  // top margin would be 1 and drops to 0 to stay even. At 7680 x 4320 the expected scale is 8,
  // although 4320 / 480 is 9.
  const fit cases[] = {
      {0, 0, 0, {640, 480, 1, 0, 0}},
      {0, 0, 3, {1920, 1440, 3, 0, 0}},
      {1920, 1080, 0, {1920, 1080, 2, 320, 60}},
      {3840, 2160, 0, {3840, 2160, 4, 640, 120}},
      {1920, 1080, 1, {1920, 1080, 1, 640, 300}},
      {7680, 4320, 0, {7680, 4320, 8, 1280, 240}},
      {644, 482, 0, {644, 482, 1, 2, 0}},
      {2000, 1500, 0, {2000, 1500, 3, 40, 30}},
  };
  for (const fit& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                 std::to_string(c.scale));
    picturelayout got;
    ASSERT_TRUE(fitpicture(c.width, c.height, c.scale, got));
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height);
    EXPECT_EQ(got.scale, c.want.scale);
    EXPECT_EQ(got.left, c.want.left);
    EXPECT_EQ(got.top, c.want.top);
  }
  picturelayout unused;
  // A requested scale that does not fit is refused, not reduced: scale 3 needs 1440 rows where
  // 1080 are given, and the next case is two columns short of 1280.
  EXPECT_FALSE(fitpicture(1920, 1080, 3, unused));
  EXPECT_FALSE(fitpicture(1278, 960, 2, unused));
}

// The frame a nearest-neighbour upscale must give: the picture's pixel, or black.
std::uint16_t upscaledat(const screen& s, const picturelayout& l, int x, int y) {
  // The test for negative offsets must come before the division, which rounds towards zero and
  // would turn a bar pixel at -1 into picture column 0. With scale 2 and corner (320, 60), output
  // (325, 63) is 5 and 3 into the picture, so it reads column 2 of row 1, s[642].
  const int px = x - l.left, py = y - l.top;
  if (px < 0 || py < 0 || px >= 640 * l.scale || py >= 480 * l.scale) return 0;
  return s[(py / l.scale) * 640 + px / l.scale];
}

TEST(pixels, upscaledFramesRepeatEachPixelBetweenBlackBars) {
  const screen s = noise(11);
  std::vector<unsigned char> plain(rgbframebytes);
  rgbfrom565(s.data(), plain.data());
  for (const picturelayout& l :
       {picturelayout{1920, 1080, 2, 320, 60}, picturelayout{2000, 1500, 3, 40, 30}}) {
    SCOPED_TRACE(l.scale);
    std::vector<unsigned char> rgb(l.pixels() * 3), bgr0(l.pixels() * 4);
    rgbupscaled(s.data(), l, rgb.data());
    bgr0upscaled(s.data(), l, bgr0.data());
    std::size_t wrong = 0;
    for (int y = 0; y < l.height; ++y)
      for (int x = 0; x < l.width; ++x) {
        const std::uint16_t want = upscaledat(s, l, x, y);
        const std::size_t i = static_cast<std::size_t>(y) * l.width + x;
        const unsigned r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        // The RGB bytes are packed back to 5-6-5 and compared with the expected pixel, then the
        // BGR0 bytes are held against the RGB ones. A pixel wrong in several ways counts once.
        wrong += ((r >> 3) << 11 | (g >> 2) << 5 | b >> 3) != want || bgr0[4 * i] != b ||
                 bgr0[4 * i + 1] != g || bgr0[4 * i + 2] != r || bgr0[4 * i + 3] != 0;
      }
    EXPECT_EQ(wrong, 0u);
  }
  // At scale 1 in its own size the upscale is the plain frame.
  std::vector<unsigned char> same(rgbframebytes);
  rgbupscaled(s.data(), picturelayout(), same.data());
  EXPECT_TRUE(same == plain);
}

TEST(pixels, upscaledYuvGivesEveryPixelItsOwnColour) {
  // Hard edges and noise: each pixel a different colour from its neighbours.
  const screen s = noise(12);
  const picturelayout l{1920, 1080, 2, 320, 60};
  yuvconverter plain, full, half;
  ASSERT_TRUE(plain.start());
  ASSERT_TRUE(full.start(picturelayout(), true));
  // At scale 2 with an even corner, each 2 x 2 chroma block lies wholly inside one enlarged pixel
  // or wholly in a bar. Averaging then changes nothing, so the 4:2:0 chroma must equal the 4:4:4
  // chroma exactly.
  ASSERT_TRUE(half.start(l));
  EXPECT_EQ(full.framebytes(), 640u * 480u * 3u);
  EXPECT_EQ(half.framebytes(), 1920u * 1080u * 3u / 2u);
  // The two calls supply the two ends of one range, so convert has to return the same buffer each
  // time. The luma is copied out for use as the reference below.
  const std::vector<unsigned char> y(plain.convert(s.data()), plain.convert(s.data()) + 640 * 480);
  const unsigned char* f = full.convert(s.data());
  const unsigned char* h = half.convert(s.data());
  EXPECT_TRUE(std::equal(y.begin(), y.end(), f)) << "4:4:4 luma is the 4:2:0 luma";
  std::size_t wrong = 0;
  const std::size_t chroma = 960 * 540;
  for (int cy = 0; cy < 540; ++cy)
    for (int cx = 0; cx < 960; ++cx) {
      const int x = 2 * cx, yy = 2 * cy;
      const std::size_t at = static_cast<std::size_t>(cy) * 960 + cx;
      const bool bar = x < 320 || x >= 1600 || yy < 60 || yy >= 1020;
      // Block (161, 31) starts at output (322, 62), which is 2 and 2 into the picture and gives
      // source pixel 641. In a bar the 0 is only a filler, since the expected values there are the
      // constants 16 and 128.
      const std::size_t source =
          bar ? 0 : static_cast<std::size_t>((yy - 60) / 2) * 640 + (x - 320) / 2;
      const int u = bar ? 128 : f[640 * 480 + source], v = bar ? 128 : f[2 * 640 * 480 + source];
      wrong += h[1920 * 1080 + at] != u || h[1920 * 1080 + chroma + at] != v;
      for (int k = 0; k < 4; ++k) {
        const std::size_t p = static_cast<std::size_t>(yy + k / 2) * 1920 + x + k % 2;
        wrong += h[p] != (bar ? 16 : y[source]);
      }
    }
  EXPECT_EQ(wrong, 0u);
}

TEST(pixels, upscaledYuvIsFfmpegsOwnFromTheUpscaledRgb) {
  const screen s = noise(13);
  scratch dir;
  // At scale 3 a 2 x 2 block can cover parts of different source pixels, so its chroma is a true
  // mean and needs ffmpeg as the reference.
  for (const picturelayout& l :
       {picturelayout{1280, 960, 2, 0, 0}, picturelayout{2000, 1500, 3, 40, 30}}) {
    for (const bool full : {true, false}) {
      if (!full && l.scale == 2) continue;  // shown exactly above
      SCOPED_TRACE(std::to_string(l.scale) + (full ? " 4:4:4" : " 4:2:0"));
      std::vector<unsigned char> rgb(l.pixels() * 3);
      rgbupscaled(s.data(), l, rgb.data());
      writefile(dir / "f.rgb", std::string(rgb.begin(), rgb.end()));
      const std::string size = std::to_string(l.width) + "x" + std::to_string(l.height);
      // An area filter, so 4:2:0 chroma is the mean of the 2 x 2 block.
      const run r = command({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
                             "-video_size", size, "-i", dir / "f.rgb", "-sws_flags",
                             "area+accurate_rnd+full_chroma_int", "-f", "rawvideo", "-pix_fmt",
                             full ? "yuv444p" : "yuv420p", dir / "f.yuv"});
      ASSERT_EQ(r.status, 0) << r.err;
      const std::vector<unsigned char> want = readfile(dir / "f.yuv");
      yuvconverter yuv;
      ASSERT_TRUE(yuv.start(l, full));
      ASSERT_EQ(want.size(), yuv.framebytes());
      const unsigned char* got = yuv.convert(s.data());
      std::size_t off = 0, far = 0;
      for (std::size_t i = 0; i < want.size(); ++i) {
        off += got[i] != want[i];
        far += std::abs(got[i] - want[i]) > 1;
      }
      EXPECT_EQ(far, 0u);
      // Its rounding differs now and then (about one value in forty on noise).
      EXPECT_LT(off, want.size() / 20) << off << " values a step off";
    }
  }
}

TEST(pixels, upscaledConversionOfTheChangedRowsGivesAFullOne) {
  // Scale 3: chroma rows that straddle two picture rows.
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "4:4:4" : "4:2:0");
    // Picture row 0 fills output rows 30 to 32 and row 1 fills 33 to 35, so the chroma row made
    // from output rows 32 and 33 depends on both. Changing row 1 alone must therefore refresh a
    // chroma row that begins in row 0.
    changedrowsgiveafullconversion(
        {2000, 1500, 3, 40, 30}, full, 14, 5,
        {{0, 1}, {479, 480}, {1, 2}, {2, 3}, {240, 241}, {100, 130}, {0, 480}, {7, 7}});
  }
}

}  // namespace
