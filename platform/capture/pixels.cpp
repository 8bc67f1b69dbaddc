#include "platform/capture/pixels.h"

#include <cstring>
#include <new>

namespace {

struct rgb8 {
  unsigned r, g, b;
};

rgb8 widen(unsigned v) {
  const unsigned r = v >> 11;
  const unsigned g = (v >> 5) & 63;
  const unsigned b = v & 31;
  return {r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2};
}

constexpr int chromawidth = framewidth / 2;
constexpr int chromaheight = frameheight / 2;
// BT.601 studio swing in 15-bit fixed point, rounded in the scaler's two
// steps (a 15-bit intermediate, then 8 bits).
constexpr int ry = 8414, gy = 16519, by = 3208;
constexpr int ru = -4860, gu = -9538, bu = 14389;
constexpr int rv = 14389, gv = -12055, bv = -2344;
// The bicubic kernel (B 0, C 0.6) halving the chroma rows: source rows
// 2j - 3 to 2j + 4 give chroma row j, in 12-bit fixed point summing to 4096.
constexpr int taps[8] = {-58, -172, 492, 1786, 1786, 492, -172, -58};

}  // namespace

void rgbfrom565(const std::uint16_t* pixels, unsigned char* rgb) {
  for (int i = 0; i < framewidth * frameheight; ++i) {
    const rgb8 c = widen(pixels[i]);
    rgb[3 * i] = static_cast<unsigned char>(c.r);
    rgb[3 * i + 1] = static_cast<unsigned char>(c.g);
    rgb[3 * i + 2] = static_cast<unsigned char>(c.b);
  }
}

void bgr0from565(const std::uint16_t* pixels, unsigned char* bgr0) {
  for (int i = 0; i < framewidth * frameheight; ++i) {
    const rgb8 c = widen(pixels[i]);
    bgr0[4 * i] = static_cast<unsigned char>(c.b);
    bgr0[4 * i + 1] = static_cast<unsigned char>(c.g);
    bgr0[4 * i + 2] = static_cast<unsigned char>(c.r);
    bgr0[4 * i + 3] = 0;
  }
}

struct yuvconverter::state {
  unsigned char luma[65536];
  std::int32_t ushare[65536];  // one pixel's part of a chroma pair, before rounding
  std::int32_t vshare[65536];
  std::uint16_t last[framewidth * frameheight];
  std::int16_t upairs[frameheight][chromawidth];  // pairs across, 15-bit, per source row
  std::int16_t vpairs[frameheight][chromawidth];
  bool changed[frameheight];
  bool first = true;
  unsigned char out[yuvframebytes];
};

yuvconverter::yuvconverter() = default;
yuvconverter::~yuvconverter() = default;

bool yuvconverter::start() {
  s.reset(new (std::nothrow) state);
  if (!s) return false;
  for (unsigned v = 0; v < 65536; ++v) {
    const rgb8 c = widen(v);
    const int r = static_cast<int>(c.r), g = static_cast<int>(c.g), b = static_cast<int>(c.b);
    const int wide = (ry * r + gy * g + by * b + (16 << 15) + 256) >> 8;
    s->luma[v] = static_cast<unsigned char>((wide + 64) >> 7);
    s->ushare[v] = ru * r + gu * g + bu * b;
    s->vshare[v] = rv * r + gv * g + bv * b;
  }
  s->first = true;
  return true;
}

const unsigned char* yuvconverter::convert(const std::uint16_t* pixels) {
  state& t = *s;
  unsigned char* const yplane = t.out;
  unsigned char* const uplane = yplane + framewidth * frameheight;
  unsigned char* const vplane = uplane + chromawidth * chromaheight;
  for (int y = 0; y < frameheight; ++y) {
    const std::uint16_t* row = pixels + y * framewidth;
    std::uint16_t* kept = t.last + y * framewidth;
    t.changed[y] = t.first || std::memcmp(row, kept, framewidth * 2) != 0;
    if (!t.changed[y]) continue;
    std::memcpy(kept, row, framewidth * 2);
    unsigned char* luma = yplane + y * framewidth;
    for (int x = 0; x < framewidth; ++x) luma[x] = t.luma[row[x]];
    constexpr std::int32_t offset = (256 << 15) + 256;  // 128 for both pixels, and rounding
    for (int x = 0; x < chromawidth; ++x) {
      const unsigned a = row[2 * x], b = row[2 * x + 1];
      t.upairs[y][x] = static_cast<std::int16_t>((t.ushare[a] + t.ushare[b] + offset) >> 9);
      t.vpairs[y][x] = static_cast<std::int16_t>((t.vshare[a] + t.vshare[b] + offset) >> 9);
    }
  }
  t.first = false;
  for (int j = 0; j < chromaheight; ++j) {
    // The filter reaches past the picture's edges, which it repeats.
    int rows[8];
    bool any = false;
    for (int k = 0; k < 8; ++k) {
      const int r = 2 * j - 3 + k;
      rows[k] = r < 0 ? 0 : r >= frameheight ? frameheight - 1 : r;
      any = any || t.changed[rows[k]];
    }
    if (!any) continue;
    // Row by row, so the sums run across the row in vector registers.
    std::int32_t su[chromawidth], sv[chromawidth];
    for (int x = 0; x < chromawidth; ++x) su[x] = sv[x] = 64 << 12;
    for (int k = 0; k < 8; ++k) {
      const std::int16_t* up = t.upairs[rows[k]];
      const std::int16_t* vp = t.vpairs[rows[k]];
      for (int x = 0; x < chromawidth; ++x) {
        su[x] += taps[k] * up[x];
        sv[x] += taps[k] * vp[x];
      }
    }
    unsigned char* u = uplane + j * chromawidth;
    unsigned char* v = vplane + j * chromawidth;
    for (int x = 0; x < chromawidth; ++x) {
      const std::int32_t a = su[x] >> 19, b = sv[x] >> 19;
      u[x] = static_cast<unsigned char>(a < 0 ? 0 : a > 255 ? 255 : a);
      v[x] = static_cast<unsigned char>(b < 0 ? 0 : b > 255 ? 255 : b);
    }
  }
  return t.out;
}
