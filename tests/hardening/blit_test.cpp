// The blitter's fast paths against its formula, pixel for pixel, on pictures
// made of runs broken at every alignment, and not a pixel outside its rectangle.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "show/display.h"
#include "tests/fake/fake.h"

namespace {

std::uint16_t expected(const std::vector<unsigned char>& pic, int width, int r, int c, int b,
                       int s) {
  const int p2 = pic[r * width + c];
  if (s == 0) return grayramp[(p2 * b) >> 8];
  const int p1 = c ? pic[r * width + c - 1] : 0;
  return grayramp[((s * p1 + (256 - s) * p2) * b) >> 16];
}

TEST(blitformula, everyPathGivesTheFormulasPixels) {
  fake::reset();
  fake::config.masks[0] = 0x7C00;  // an uneven ramp shows a wrong index
  fake::config.masks[1] = 0x03E0;
  fake::startdisplay();
  std::uint32_t state = 7;
  auto next = [&state](int n) { return static_cast<int>((state = state * 1103515245u + 12345u) >> 16) % n; };
  const std::uint16_t guard = 0xA5A5;
  for (int trial = 0; trial < 400; ++trial) {
    const int width = 1 + next(100);
    const int height = 1 + next(6);
    const int x = next(660);
    const int pitch = 1280 + 2 * next(4);
    const int brightness = trial % 7 == 0 ? 256 : next(257);
    const int shift = trial % 2 ? 0 : next(256);
    // Runs of random length and value, sometimes one pixel long.
    std::vector<unsigned char> pic(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < pic.size();) {
      const int value = next(4) == 0 ? next(256) : next(2) * 255;
      for (int n = 1 + next(24); n > 0 && i < pic.size(); --n) pic[i++] = static_cast<unsigned char>(value);
    }
    const int y = 3;
    std::vector<std::uint16_t> surface(static_cast<std::size_t>(pitch / 2) * (y + height + 3), guard);
    blitgray(surface.data(), pic.data(), x, y, width, height, pitch, brightness, shift);
    const int w = x + width <= 640 ? width : 640 - x;
    for (int row = 0; row < y + height + 3; ++row)
      for (int col = 0; col < pitch / 2; ++col) {
        const bool inside = row >= y && row < y + height && col >= x && col < x + w;
        const std::uint16_t want =
            inside ? expected(pic, width, row - y, col - x, brightness, shift) : guard;
        ASSERT_EQ(surface[row * (pitch / 2) + col], want)
            << "trial " << trial << " x " << x << " width " << width << " b " << brightness
            << " s " << shift << " at " << col << "," << row;
      }
  }
  fake::reset();
}

}  // namespace
