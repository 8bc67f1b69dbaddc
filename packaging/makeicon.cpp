// Makes the desktop icon from the show's logo: the 80 x 80 gray picture as a
// round badge, centred in a 96 x 96 RGBA PNG (a size the icon theme lists).
// Outside the logo's disc the icon is transparent, so it sits on any menu.
// Usage: makeicon LOGO.raw OUT.png
#include <png.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr int logosize = 80, iconsize = 96, margin = (iconsize - logosize) / 2;

// How much of the pixel at (x, y) the logo's disc covers, 0 to 1: 4 x 4
// samples, so the rim is smooth.
double disccover(int x, int y) {
  constexpr int ss = 4;
  constexpr double r = logosize / 2.0;
  int inside = 0;
  for (int j = 0; j < ss; ++j)
    for (int i = 0; i < ss; ++i) {
      double dx = x + (i + 0.5) / ss - r, dy = y + (j + 0.5) / ss - r;
      inside += dx * dx + dy * dy <= r * r;
    }
  return double(inside) / (ss * ss);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: makeicon LOGO.raw OUT.png\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<unsigned char> logo((std::istreambuf_iterator<char>(in)), {});
  if (logo.size() != logosize * logosize) {
    std::fprintf(stderr, "makeicon: %s is not an 80 x 80 gray picture\n", argv[1]);
    return 1;
  }
  std::vector<unsigned char> rgba(iconsize * iconsize * 4, 0);
  for (int y = 0; y < logosize; ++y)
    for (int x = 0; x < logosize; ++x) {
      unsigned char* p = &rgba[((y + margin) * iconsize + x + margin) * 4];
      p[0] = p[1] = p[2] = logo[y * logosize + x];
      p[3] = static_cast<unsigned char>(std::lround(255 * disccover(x, y)));
    }
  // The simplified writer adds no time or text chunks: the same logo gives
  // the same file.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = iconsize;
  image.height = iconsize;
  image.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, argv[2], 0, rgba.data(), 0, nullptr)) {
    std::fprintf(stderr, "makeicon: %s: %s\n", argv[2], image.message);
    return 1;
  }
  return 0;
}
