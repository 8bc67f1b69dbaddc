/*
 * Turns a 640 x 480 picture of 5-6-5 pixels into packed RGB or BGR0, or planar YUV, optionally
 * enlarged and centred between black bars. fitpicture settles the geometry that the other routines
 * take as given. The packed forms are rebuilt whole on each call, while yuvconverter keeps the
 * previous picture and its own output planes and redoes just the rows that differ. Its start must
 * succeed before convert or framebytes, which use the state and tables it builds. convert then
 * takes one of two paths: a filtered one for plain 4:2:0, and convertscaled for enlarged or 4:4:4
 * frames.
 */
#include "platform/capture/pixels.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/posix/rgb565.h"

namespace {

constexpr int chromawidth = framewidth / 2;
constexpr int chromaheight = frameheight / 2;
// BT.601 studio swing in 15-bit fixed point, rounded in the scaler's two
// steps (a 15-bit intermediate, then 8 bits).
constexpr int ry = 8414, gy = 16519, by = 3208;
// Each chroma set sums to nearly zero (-9 here, -10 below), so greys come out at 128 after
// rounding.
constexpr int ru = -4860, gu = -9538, bu = 14389;
constexpr int rv = 14389, gv = -12055, bv = -2344;
// The bicubic kernel (B 0, C 0.6) halving the chroma rows: source rows
// 2j - 3 to 2j + 4 give chroma row j, in 12-bit fixed point summing to 4096.
constexpr int taps[8] = {-58, -172, 492, 1786, 1786, 492, -172, -58};

}  // namespace

// With 1920 x 1080 and scale 0, the width allows 3 and the height 2, so the scale is 2 and the
// 1280 x 960 picture lands at left 320, top 60. A frame smaller than 640 x 480 gives scale 0 here,
// which the range check below refuses. out is written only on success.
bool fitpicture(int width, int height, int scale, picturelayout& out) {
  if (width == 0 && height == 0) {
    const int s = scale ? scale : 1;
    width = framewidth * s;
    height = frameheight * s;
  }
  if (scale == 0) {
    scale = width / framewidth < height / frameheight ? width / framewidth : height / frameheight;
    if (scale > maxscale) scale = maxscale;
  }
  if (scale < 1 || framewidth * scale > width || frameheight * scale > height) return false;
  // Even corners keep 4:2:0's shared 2 x 2 blocks inside one scaled pixel.
  out = {width, height, scale, (width - framewidth * scale) / 2 & ~1,
         (height - frameheight * scale) / 2 & ~1};
  return true;
}

namespace {

// One picture row, each pixel repeated across, then the copies down.
template <int bytes, typename put>
void upscale(const std::uint16_t* pixels, const picturelayout& l, unsigned char* out, put widened) {
  // Zero is black in both packed forms, so clearing the whole frame draws the bars; the loops
  // below write just the picture's area.
  std::memset(out, 0, l.pixels() * bytes);
  const std::size_t stride = static_cast<std::size_t>(l.width) * bytes;
  const std::size_t run = static_cast<std::size_t>(framewidth) * l.scale * bytes;
  for (int y = 0; y < frameheight; ++y) {
    unsigned char* row =
        out + static_cast<std::size_t>(l.top + y * l.scale) * stride + l.left * bytes;
    unsigned char* p = row;
    for (int x = 0; x < framewidth; ++x) {
      unsigned char pixel[bytes];
      widened(pixels[y * framewidth + x], pixel);
      for (int k = 0; k < l.scale; ++k, p += bytes) std::memcpy(p, pixel, bytes);
    }
    // The first enlarged line is complete by now, so the other scale - 1 lines are copies of it.
    // run covers the picture's width without the bars.
    for (int k = 1; k < l.scale; ++k) std::memcpy(row + k * stride, row, run);
  }
}

void putrgb(unsigned v, unsigned char* p) {
  const rgb8 c = widen565(v);
  p[0] = static_cast<unsigned char>(c.r);
  p[1] = static_cast<unsigned char>(c.g);
  p[2] = static_cast<unsigned char>(c.b);
}

void putbgr0(unsigned v, unsigned char* p) {
  const rgb8 c = widen565(v);
  p[0] = static_cast<unsigned char>(c.b);
  p[1] = static_cast<unsigned char>(c.g);
  p[2] = static_cast<unsigned char>(c.r);
  p[3] = 0;
}

}  // namespace

void rgbfrom565(const std::uint16_t* pixels, unsigned char* rgb) {
  for (int i = 0; i < framewidth * frameheight; ++i) putrgb(pixels[i], rgb + 3 * i);
}

void bgr0from565(const std::uint16_t* pixels, unsigned char* bgr0) {
  for (int i = 0; i < framewidth * frameheight; ++i) putbgr0(pixels[i], bgr0 + 4 * i);
}

void rgbupscaled(const std::uint16_t* pixels, const picturelayout& layout, unsigned char* rgb) {
  if (layout.plain()) return rgbfrom565(pixels, rgb);
  upscale<3>(pixels, layout, rgb, putrgb);
}

void bgr0upscaled(const std::uint16_t* pixels, const picturelayout& layout, unsigned char* bgr0) {
  if (layout.plain()) return bgr0from565(pixels, bgr0);
  upscale<4>(pixels, layout, bgr0, putbgr0);
}

// The tables are indexed directly by a 16-bit 5-6-5 value. last, the pairs and the output planes
// carry over from one frame to the next: a skipped row is right only because its earlier result is
// still there.
struct yuvconverter::state {
  unsigned char luma[65536];
  std::int32_t ushare[65536];  // one pixel's part of a chroma pair, before rounding
  std::int32_t vshare[65536];
  std::uint16_t last[framewidth * frameheight];
  std::int16_t upairs[frameheight][chromawidth];  // pairs across, 15-bit, per source row
  std::int16_t vpairs[frameheight][chromawidth];
  bool changed[frameheight];
  // The arrays above start out uninitialised, so the first frame has to count every row as changed
  // instead of comparing it with last.
  bool first = true;
  unsigned char out[yuvframebytes];
  // Upscaled or 4:4:4: the frame, each pixel's own chroma, and which two
  // picture columns each chroma column of the picture covers.
  picturelayout layout;
  bool scaled = false;
  bool full = false;
  std::vector<unsigned char> frame;
  unsigned char u444[65536];
  unsigned char v444[65536];
  std::vector<std::uint16_t> columns[2];
};

// Defined here, where state is a complete type, because unique_ptr needs that to delete it.
yuvconverter::yuvconverter() = default;
yuvconverter::~yuvconverter() = default;

// Three full planes in 4:4:4; in 4:2:0 one full plane and two quarter ones, which makes one and a
// half.
std::size_t yuvconverter::framebytes() const {
  if (!s->scaled) return yuvframebytes;
  return s->layout.pixels() * (s->full ? 3 : 1) + (s->full ? 0 : s->layout.pixels() / 2);
}

bool yuvconverter::start(const picturelayout& layout, bool full) {
  s.reset(new (std::nothrow) state);
  if (!s) return false;
  s->layout = layout;
  s->full = full;
  // 4:4:4 takes the scaled path even at scale 1, since the plain path produces nothing but 4:2:0.
  s->scaled = full || !layout.plain();
  for (unsigned v = 0; v < 65536; ++v) {
    const rgb8 c = widen565(v);
    const int r = static_cast<int>(c.r), g = static_cast<int>(c.g), b = static_cast<int>(c.b);
    // The first shift leaves 7 fraction bits and the second removes them. White sums to 7175955,
    // which becomes 30080 and then 235; black ends at 16.
    const int wide = (ry * r + gy * g + by * b + (16 << 15) + 256) >> 8;
    s->luma[v] = static_cast<unsigned char>((wide + 64) >> 7);
    s->ushare[v] = ru * r + gu * g + bu * b;
    s->vshare[v] = rv * r + gv * g + bv * b;
    // Adds the 128 bias and half a unit before dropping the 15 fraction bits. Full blue gives
    // 3669195 in ushare and 240 here. These rounded tables serve 4:4:4; 4:2:0 averages the
    // unrounded shares, so that it rounds once per mean.
    const int u = (s->ushare[v] + (128 << 15) + (1 << 14)) >> 15;
    const int w = (s->vshare[v] + (128 << 15) + (1 << 14)) >> 15;
    s->u444[v] = static_cast<unsigned char>(u < 0 ? 0 : u > 255 ? 255 : u);
    s->v444[v] = static_cast<unsigned char>(w < 0 ? 0 : w > 255 ? 255 : w);
  }
  s->first = true;
  // The plain path writes into the fixed out array and needs no further buffers.
  if (!s->scaled) return true;
  const std::size_t pixels = layout.pixels();
  const std::size_t chroma = full ? pixels : pixels / 4;
  try {
    // Black: the bars, and the picture until its first frame.
    s->frame.assign(pixels + 2 * chroma, 128);
    // Luma 16 with chroma 128 is limited-range black. Conversion writes inside the picture's area
    // alone, so the bars keep these values for the life of the state.
    std::memset(s->frame.data(), 16, pixels);
    for (std::vector<std::uint16_t>& c : s->columns) c.resize(framewidth * layout.scale / 2);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Chroma column i covers enlarged columns 2i and 2i + 1, and dividing by the scale finds their
  // source pixels. At scale 2 both are pixel i; at scale 3, column 1 covers enlarged columns 2 and
  // 3, which are pixels 0 and 1.
  for (int i = 0; i < framewidth * layout.scale / 2; ++i) {
    s->columns[0][i] = static_cast<std::uint16_t>(2 * i / layout.scale);
    s->columns[1][i] = static_cast<std::uint16_t>((2 * i + 1) / layout.scale);
  }
  return true;
}

namespace {

// Row y of the picture, each value of table repeated scale times across
// and the row repeated scale times down.
void scaledrow(const std::uint16_t* row, const unsigned char* table, const picturelayout& l, int y,
               unsigned char* plane) {
  unsigned char* out = plane + static_cast<std::size_t>(l.top + y * l.scale) * l.width + l.left;
  unsigned char* p = out;
  for (int x = 0; x < framewidth; ++x) {
    const unsigned char v = table[row[x]];
    for (int k = 0; k < l.scale; ++k) *p++ = v;
  }
  for (int k = 1; k < l.scale; ++k)
    std::memcpy(out + static_cast<std::size_t>(k) * l.width, out, framewidth * l.scale);
}

}  // namespace

// Finds all changed rows before drawing, because a 4:2:0 chroma row can draw on two source rows
// and needs the flags and the new pixels of both.
const unsigned char* yuvconverter::convertscaled(const std::uint16_t* pixels) {
  state& t = *s;
  const picturelayout& l = t.layout;
  for (int y = 0; y < frameheight; ++y) {
    const std::uint16_t* row = pixels + y * framewidth;
    std::uint16_t* kept = t.last + y * framewidth;
    t.changed[y] = t.first || std::memcmp(row, kept, framewidth * 2) != 0;
    if (t.changed[y]) std::memcpy(kept, row, framewidth * 2);
  }
  t.first = false;
  unsigned char* const yplane = t.frame.data();
  const std::size_t planebytes = l.pixels();
  for (int y = 0; y < frameheight; ++y) {
    if (!t.changed[y]) continue;
    const std::uint16_t* row = t.last + y * framewidth;
    scaledrow(row, t.luma, l, y, yplane);
    if (t.full) {
      scaledrow(row, t.u444, l, y, yplane + planebytes);
      scaledrow(row, t.v444, l, y, yplane + 2 * planebytes);
    }
  }
  if (t.full) return yplane;
  // 4:2:0: each chroma value the mean of the 2 x 2 frame pixels it covers.
  const int chromastride = l.width / 2;
  const int across = framewidth * l.scale / 2;
  unsigned char* const uplane = yplane + planebytes;
  unsigned char* const vplane = uplane + planebytes / 4;
  const std::uint16_t* const a = t.columns[0].data();
  const std::uint16_t* const b = t.columns[1].data();
  // Starting at -1 matches no real row, so the first chroma row made is computed rather than
  // copied from above it.
  int done[2] = {-1, -1};  // the picture rows of the chroma row made last
  for (int j = 0; j < frameheight * l.scale / 2; ++j) {
    // At scale 3, chroma rows 0, 1 and 2 take source rows 0 and 0, 0 and 1, then 1 and 1. A change
    // in either row means making the chroma row again.
    const int r0 = 2 * j / l.scale, r1 = (2 * j + 1) / l.scale;
    if (!t.changed[r0] && !t.changed[r1]) continue;
    // Halving the corner is exact because fitpicture makes left and top even.
    const std::size_t at = static_cast<std::size_t>(l.top / 2 + j) * chromastride + l.left / 2;
    if (done[0] == r0 && done[1] == r1) {
      // The same rows as the chroma row above: at an even scale, most rows.
      std::memcpy(uplane + at, uplane + at - chromastride, across);
      std::memcpy(vplane + at, vplane + at - chromastride, across);
      continue;
    }
    done[0] = r0;
    done[1] = r1;
    const std::uint16_t* p0 = t.last + r0 * framewidth;
    const std::uint16_t* p1 = t.last + r1 * framewidth;
    // The sum holds four shares with 15 fraction bits, so the shift by 17 both divides by four and
    // drops the fraction.
    constexpr std::int32_t offset = (512 << 15) + (1 << 16);  // 128 for all four, and rounding
    for (int i = 0; i < across; ++i) {
      const unsigned c[4] = {p0[a[i]], p0[b[i]], p1[a[i]], p1[b[i]]};
      const std::int32_t su =
          (t.ushare[c[0]] + t.ushare[c[1]] + t.ushare[c[2]] + t.ushare[c[3]] + offset) >> 17;
      const std::int32_t sv =
          (t.vshare[c[0]] + t.vshare[c[1]] + t.vshare[c[2]] + t.vshare[c[3]] + offset) >> 17;
      uplane[at + i] = static_cast<unsigned char>(su < 0 ? 0 : su > 255 ? 255 : su);
      vplane[at + i] = static_cast<unsigned char>(sv < 0 ? 0 : sv > 255 ? 255 : sv);
    }
  }
  return yplane;
}

const unsigned char* yuvconverter::convert(const std::uint16_t* pixels) {
  if (s->scaled) return convertscaled(pixels);
  state& t = *s;
  unsigned char* const yplane = t.out;
  // The planes lie end to end in out: 307200 bytes of Y, then 76800 each of U and V.
  unsigned char* const uplane = yplane + framewidth * frameheight;
  unsigned char* const vplane = uplane + chromawidth * chromaheight;
  for (int y = 0; y < frameheight; ++y) {
    const std::uint16_t* row = pixels + y * framewidth;
    std::uint16_t* kept = t.last + y * framewidth;
    t.changed[y] = t.first || std::memcmp(row, kept, framewidth * 2) != 0;
    // The row's luma and chroma pairs from an earlier frame still stand. The vertical filter below
    // may read those pairs for a neighbouring row that did change.
    if (!t.changed[y]) continue;
    std::memcpy(kept, row, framewidth * 2);
    unsigned char* luma = yplane + y * framewidth;
    for (int x = 0; x < framewidth; ++x) luma[x] = t.luma[row[x]];
    constexpr std::int32_t offset = (256 << 15) + 256;  // 128 for both pixels, and rounding
    for (int x = 0; x < chromawidth; ++x) {
      const unsigned a = row[2 * x], b = row[2 * x + 1];
      // Shifting by 9 halves the sum and keeps 7 fraction bits. Neutral chroma becomes 16384 and
      // full blue 30717, so the bias keeps the values positive and within 16 bits.
      t.upairs[y][x] = static_cast<std::int16_t>((t.ushare[a] + t.ushare[b] + offset) >> 9);
      t.vpairs[y][x] = static_cast<std::int16_t>((t.vshare[a] + t.vshare[b] + offset) >> 9);
    }
  }
  t.first = false;
  for (int j = 0; j < chromaheight; ++j) {
    // The filter reaches past the picture's edges, which it repeats.
    int rows[8];
    bool any = false;
    // For j = 0 the rows are 0 four times, then 1 to 4. A changed source row can affect several
    // chroma rows: row 10 is read for j = 3 to 6, so all eight rows are checked before skipping.
    for (int k = 0; k < 8; ++k) {
      const int r = 2 * j - 3 + k;
      rows[k] = r < 0 ? 0 : r >= frameheight ? frameheight - 1 : r;
      any = any || t.changed[rows[k]];
    }
    if (!any) continue;
    // Row by row, so the sums run across the row in vector registers.
    std::int32_t su[chromawidth], sv[chromawidth];
    // Half of 1 << 19, for rounding: the pairs carry 7 fraction bits and the taps add 12. Neutral
    // pairs give 16384 * 4096, which the shift by 19 turns back into 128.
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
      // The outer taps are negative, so a sharp edge can overshoot the range of its inputs; the
      // clamp keeps the result within a byte.
      const std::int32_t a = su[x] >> 19, b = sv[x] >> 19;
      u[x] = static_cast<unsigned char>(a < 0 ? 0 : a > 255 ? 255 : a);
      v[x] = static_cast<unsigned char>(b < 0 ? 0 : b > 255 ? 255 : b);
    }
  }
  return t.out;
}
