// The blitter's fast paths against its formula, pixel for pixel, on pictures
// made of runs broken at every alignment, and not a pixel outside its rectangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "show/display.h"
#include "tests/fake/fake.h"

namespace {

// Gives the 16-bit pixel the blitter should produce at row r, column c. The weights s and 256 - s
// sum to 256, so the sum times b needs a shift by 16. With a left neighbour of 255, a pixel of 0,
// s = 64 and b = 256, the sum is 16320 and the ramp index 63.
std::uint16_t expected(const std::vector<unsigned char>& pic, int width, int r, int c, int b,
                       int s) {
  const int p2 = pic[r * width + c];
  // The formula below gives the same index for s = 0, since its factor of 256 cancels eight bits
  // of the shift.
  if (s == 0) return grayramp[(p2 * b) >> 8];
  // Column 0 has no left neighbour; it blends with 0 rather than with the end of the row above.
  const int p1 = c ? pic[r * width + c - 1] : 0;
  return grayramp[((s * p1 + (256 - s) * p2) * b) >> 16];
}

TEST(blitformula, everyPathGivesTheFormulasPixels) {
  fake::reset();
  fake::config.masks[0] = 0x7C00;  // an uneven ramp shows a wrong index
  fake::config.masks[1] = 0x03E0;
  fake::startdisplay();
  // The fixed seed makes each run draw the same trials, so the trial number in a failure message
  // is enough to find the case again.
  std::uint32_t state = 7;
  auto next = [&state](int n) {
    // Only the upper 16 bits are used, so the value is below 65536 before the remainder and the
    // result lies in 0 to n - 1.
    return static_cast<int>((state = state * 1103515245u + 12345u) >> 16) % n;
  };
  const std::uint16_t guard = 0xA5A5;
  for (int trial = 0; trial < 400; ++trial) {
    const int width = 1 + next(100);
    const int height = 1 + next(6);
    // Up to 659, so some pictures begin beyond the right edge and must leave the surface
    // untouched.
    const int x = next(660);
    // In bytes: 640 to 643 pixels a row, so up to three pixels of padding must keep the guard
    // value.
    const int pitch = 1280 + 2 * next(4);
    const int brightness = trial % 7 == 0 ? 256 : next(257);
    // Odd trials take the unshifted path, even ones nearly always the blended one.
    const int shift = trial % 2 ? 0 : next(256);
    // Runs of random length and value, sometimes one pixel long.
    std::vector<unsigned char> pic(static_cast<std::size_t>(width) * height);
    // The inner loop advances i by at least one each time round. Runs carry on over row ends, so
    // they meet the edges of the picture at odd places.
    for (std::size_t i = 0; i < pic.size();) {
      const int value = next(4) == 0 ? next(256) : next(2) * 255;
      for (int n = 1 + next(24); n > 0 && i < pic.size(); --n)
        pic[i++] = static_cast<unsigned char>(value);
    }
    const int y = 3;
    // Three spare rows above and below the picture catch writes outside it.
    std::vector<std::uint16_t> surface(static_cast<std::size_t>(pitch / 2) * (y + height + 3),
                                       guard);
    blitgray(surface.data(), pic.data(), x, y, width, height, pitch, brightness, shift);
    // For x = 600 and width 100 this leaves 40 columns. For x = 650 and width 30 it is -10, and
    // then no column counts as inside.
    const int w = x + width <= 640 ? width : 640 - x;
    for (int row = 0; row < y + height + 3; ++row)
      for (int col = 0; col < pitch / 2; ++col) {
        const bool inside = row >= y && row < y + height && col >= x && col < x + w;
        const std::uint16_t want =
            inside ? expected(pic, width, row - y, col - x, brightness, shift) : guard;
        ASSERT_EQ(surface[row * (pitch / 2) + col], want)
            << "trial " << trial << " x " << x << " width " << width << " b " << brightness << " s "
            << shift << " at " << col << "," << row;
      }
  }
  fake::reset();
}

// The show's own pictures at full brightness come from rows drawn with the
// ramp at start-up: they must follow the ramp in use, every clipping and pitch.
TEST(blitformula, theShowsPicturesAtFullBrightnessFollowTheRampInUse) {
  struct picture {
    const unsigned char* bytes;
    int width, height;
  };
  const picture pictures[] = {{bannerpic, 640, 90}, {logopic, 80, 80}};
  const DWORD formats[][3] = {
      {0xF800, 0x07E0, 0x001F}, {0x7C00, 0x03E0, 0x001F}, {0x001F, 0x07E0, 0xF800}};
  const std::uint16_t guard = 0x5A5A;
  for (const auto& masks : formats) {
    fake::reset();
    for (int i = 0; i < 3; ++i) fake::config.masks[i] = masks[i];
    fake::startdisplay();
    // The uncleared pass has to come first: the cleared one blanks the ramp, and it stays blank
    // until the next format starts the display again. With a black ramp the formula gives 0 for
    // each pixel inside, so rows kept from the earlier ramp would show up as wrong.
    for (bool cleared : {false, true}) {
      // A ramp set back to black without a rebuild, as before the set-up.
      if (cleared) std::fill(std::begin(grayramp), std::end(grayramp), std::uint16_t{0});
      // The 80-pixel logo just fits at 560, is cut to 40 columns at 600 and to one at 639; at 640
      // nothing may be drawn. Brightness 255 is the nearest case that is not full brightness.
      for (const picture& p : pictures)
        for (int x : {0, 560, 600, 639, 640})
          for (int pitch : {1280, 1286})
            for (int brightness : {256, 255}) {
              SCOPED_TRACE("masks " + std::to_string(masks[0]) + " width " +
                           std::to_string(p.width) + " x " + std::to_string(x) + " pitch " +
                           std::to_string(pitch) + " brightness " + std::to_string(brightness) +
                           (cleared ? " cleared" : ""));
              const std::vector<unsigned char> pic(p.bytes, p.bytes + p.width * p.height);
              const int y = 2;
              std::vector<std::uint16_t> surface(
                  static_cast<std::size_t>(pitch / 2) * (y + p.height + 2), guard);
              blitgray(surface.data(), p.bytes, x, y, p.width, p.height, pitch, brightness, 0);
              const int w = x + p.width <= 640 ? p.width : 640 - x;
              // Mismatches are counted, not asserted one by one: the banner alone has 57600
              // pixels, and this way each combination reports once and the others still run.
              int wrong = 0;
              for (int row = 0; row < y + p.height + 2; ++row)
                for (int col = 0; col < pitch / 2; ++col) {
                  const bool inside = row >= y && row < y + p.height && col >= x && col < x + w;
                  const std::uint16_t want =
                      inside ? expected(pic, p.width, row - y, col - x, brightness, 0) : guard;
                  wrong += surface[row * (pitch / 2) + col] != want;
                }
              EXPECT_EQ(wrong, 0);
            }
    }
  }
  fake::reset();
}

}  // namespace
