// The generator, the 10 % test, the gray ramp and the gray blitter.
#include <gtest/gtest.h>

#include <vector>

#include "show/demo.h"
#include "show/display.h"
#include "show/rand.h"
#include "tests/fake/fake.h"

namespace {

// The reset before each test also puts the generator's state back to 1, so a test can rely on the
// values that open the sequence.
class display : public ::testing::Test {
 protected:
  void SetUp() override { fake::reset(); }
};

TEST_F(display, generatorGivesTheKnownSequence) {
  const int first[26] = {16838, 5758,  10113, 17515, 31051, 5627,  23010, 7419,  16212,
                         4086,  2749,  12767, 9084,  12060, 32225, 17543, 25089, 21183,
                         25137, 25566, 26966, 4978,  20495, 10311, 11367, 30054};
  for (int v : first) EXPECT_EQ(crt::rand(), v);
}

TEST_F(display, percentchanceDrawsOneValueEachCall) {
  EXPECT_EQ(percentchance(10), 0);  // 16838 % 100 = 38
  // One call has used up exactly the first value, 16838, so the second comes next.
  EXPECT_EQ(crt::rand(), 5758);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(percentchance(0), 0);
    EXPECT_EQ(percentchance(100), 1);
  }
  // 39 after 16838: 5758 % 100 = 58, so a 59 % chance fires and a 58 % one does not.
  fake::reset();
  // Throws away 16838 so that the chance is decided by 5758.
  crt::rand();
  EXPECT_EQ(percentchance(59), 1);
  fake::reset();
  crt::rand();
  EXPECT_EQ(percentchance(58), 0);
}

// The three masks as the surface reports them, and the ramp entries expected at gray levels 0, 4,
// 8, 128 and 255.
struct rampcase {
  DWORD r, g, b;
  std::uint16_t e0, e4, e8, e128, e255;
};

TEST_F(display, grayrampFollowsTheReportedMasks) {
  // With 5-6-5 masks, gray 8 gives red 8 >> 3 = 1, green 8 >> 2 = 2 and blue 1, so 0x0800 | 0x0040
  // | 0x0001 = 0x0841. With five bits of green, gray 4 still rounds down to 0 in all three
  // channels.
  const rampcase cases[] = {
      {0xF800, 0x07E0, 0x001F, 0x0000, 0x0020, 0x0841, 0x8410, 0xFFFF},
      {0x7C00, 0x03E0, 0x001F, 0x0000, 0x0000, 0x0421, 0x4210, 0x7FFF},
      // blue on top: the ramp is built from the masks, not assumed
      {0x001F, 0x07E0, 0xF800, 0x0000, 0x0020, 0x0841, 0x8410, 0xFFFF},
  };
  for (const rampcase& c : cases) {
    fake::reset();
    fake::config.masks[0] = c.r;
    fake::config.masks[1] = c.g;
    fake::config.masks[2] = c.b;
    // The ramp is built inside this call, so the masks have to be set before it.
    fake::startdisplay();
    // The fake logs the dwSize it was given, which shows that the structure's size was filled in
    // before the call.
    EXPECT_EQ(fake::callsnamed("GetPixelFormat").at(0).a, 32);
    EXPECT_EQ(grayramp[0], c.e0);
    EXPECT_EQ(grayramp[4], c.e4);
    EXPECT_EQ(grayramp[8], c.e8);
    EXPECT_EQ(grayramp[128], c.e128);
    EXPECT_EQ(grayramp[255], c.e255);
  }
  // With a 6-bit green, entries 4 to 7 carry green alone.
  fake::reset();
  fake::startdisplay();
  for (int j = 4; j < 8; ++j) EXPECT_EQ(grayramp[j], 0x0020);
}

TEST_F(display, grayrampSurvivesOddMasks) {
  fake::config.masks[0] = 0;           // no red at all
  fake::config.masks[1] = 0x0000FFC0;  // 10 bits wide
  fake::config.masks[2] = 0x0000003F;
  fake::startdisplay();
  EXPECT_EQ(grayramp[0], 0);
  // The 8-bit gray goes to the top of the 10-bit green field, 255 << 8 = 0xFF00, with the field's
  // two lowest bits left 0. Blue keeps six bits, 255 >> 2 = 0x3F, and an empty red mask adds
  // nothing.
  EXPECT_EQ(grayramp[255], 0xFF00 | 0x3F);
}

// A 640 x 480 surface at pitch 1280 filled with a marker, and a blit into it.
struct canvas {
  // The marker differs from the ramp entries that the tests expect to be drawn, so an untouched
  // pixel can be told from a drawn one.
  std::vector<std::uint16_t> px = std::vector<std::uint16_t>(640 * 480, 0xBEEF);
  std::uint16_t at(int x, int y) const { return px[y * 640 + x]; }
};

class blit : public display {
 protected:
  void SetUp() override {
    display::SetUp();
    fake::startdisplay();
  }
};

TEST_F(blit, brightnessScalesEveryByteThroughTheRamp) {
  std::vector<unsigned char> pic(256 * 2);
  for (int i = 0; i < 512; ++i) pic[i] = static_cast<unsigned char>(i);
  canvas full, dark, half;
  // Brightness is a fraction of 256: at 256 a byte c keeps its value, at 128 it becomes c >> 1, so
  // 201 gives entry 100, and at 0 it gives entry 0. The pitch of 1280 is in bytes, 640 pixels of
  // two bytes.
  blitgray(full.px.data(), pic.data(), 10, 20, 256, 2, 1280, 256, 0);
  blitgray(dark.px.data(), pic.data(), 10, 20, 256, 2, 1280, 0, 0);
  blitgray(half.px.data(), pic.data(), 10, 20, 256, 2, 1280, 128, 0);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 256; ++c) {
      EXPECT_EQ(full.at(10 + c, 20 + r), grayramp[c]);
      EXPECT_EQ(dark.at(10 + c, 20 + r), grayramp[0]);
      EXPECT_EQ(half.at(10 + c, 20 + r), grayramp[c >> 1]);
    }
  // Nothing outside the rectangle.
  EXPECT_EQ(full.at(9, 20), 0xBEEF);
  EXPECT_EQ(full.at(266, 20), 0xBEEF);
  EXPECT_EQ(full.at(10, 19), 0xBEEF);
  EXPECT_EQ(full.at(10, 22), 0xBEEF);
}

TEST_F(blit, clipsAtTheRightEdgeButStridesTheWholeRow) {
  std::vector<unsigned char> pic(80 * 3);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 80; ++c) pic[r * 80 + c] = static_cast<unsigned char>(r * 80 + c);
  canvas s;
  // Only columns 638 and 639 are on screen, yet the source must still move on 80 bytes a row, so
  // the rows begin with the values 0, 80 and 160.
  blitgray(s.px.data(), pic.data(), 638, 5, 80, 3, 1280, 256, 0);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(s.at(638, 5 + r), grayramp[r * 80]);
    EXPECT_EQ(s.at(639, 5 + r), grayramp[r * 80 + 1]);
    EXPECT_EQ(s.at(637, 5 + r), 0xBEEF);
    if (r < 2) {
      EXPECT_EQ(s.at(0, 6 + r), 0xBEEF);  // no wrap into the next row
    }
  }
}

TEST_F(blit, drawsNothingOffScreenOrWithoutRows) {
  std::vector<unsigned char> pic(80 * 80, 200);
  const int xs[] = {640, 700};
  for (int x : xs) {
    canvas s;
    blitgray(s.px.data(), pic.data(), x, 0, 80, 80, 1280, 256, 0);
    // The same again with a shift, so both the plain and the mixing case must stop at the edge.
    blitgray(s.px.data(), pic.data(), x, 0, 80, 80, 1280, 256, 100);
    for (std::uint16_t v : s.px) ASSERT_EQ(v, 0xBEEF);
  }
  canvas s;
  blitgray(s.px.data(), pic.data(), 0, 0, 80, 0, 1280, 256, 0);
  for (std::uint16_t v : s.px) ASSERT_EQ(v, 0xBEEF);
}

TEST_F(blit, shiftMixesWithTheLeftNeighbour) {
  const int v = 200;
  std::vector<unsigned char> pic(16 * 2, v);
  for (int shift : {1, 64, 193, 255}) {
    for (int brightness : {256, 100}) {
      canvas s;
      blitgray(s.px.data(), pic.data(), 100, 50, 16, 2, 1280, brightness, shift);
      for (int r = 0; r < 2; ++r) {
        // The first column has no left neighbour and mixes with black: at shift 64 and brightness
        // 256, 200 * 192 * 256 >> 16 = 150. The others mix 200 with 200, so the shift cancels out
        // and they give 200, or 78 at brightness 100.
        EXPECT_EQ(s.at(100, 50 + r), grayramp[(v * (256 - shift) * brightness) >> 16]);
        for (int c = 1; c < 16; ++c)
          EXPECT_EQ(s.at(100 + c, 50 + r), grayramp[(v * 256 * brightness) >> 16]);
        EXPECT_EQ(s.at(116, 50 + r), 0xBEEF);
      }
    }
  }
  // A black-to-white step at half a pixel.
  const unsigned char step[2] = {0, 255};
  canvas s;
  blitgray(s.px.data(), step, 0, 0, 2, 1, 1280, 256, 128);
  EXPECT_EQ(s.at(0, 0), grayramp[0]);
  // Half of 255 and half of its black neighbour: 255 * 128 * 256 >> 16 = 127.
  EXPECT_EQ(s.at(1, 0), grayramp[127]);
}

TEST_F(blit, honoursAWiderPitch) {
  // A pitch of 1600 bytes is 800 pixels, so row y starts at index y * 800.
  std::vector<std::uint16_t> px(800 * 4, 0xBEEF);
  const unsigned char pic[4] = {255, 255, 255, 255};
  blitgray(px.data(), pic, 3, 1, 2, 2, 1600, 256, 0);
  EXPECT_EQ(px[1 * 800 + 3], grayramp[255]);
  EXPECT_EQ(px[2 * 800 + 4], grayramp[255]);
  EXPECT_EQ(px[2 * 640 + 3], 0xBEEF);  // where a 1280 pitch would have put row 2
}

}  // namespace
