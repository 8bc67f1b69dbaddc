#include "platform/capture/flash.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/capture/pixels.h"
#include "platform/posix/rgb565.h"

namespace {

constexpr int screenpixels = framewidth * frameheight;

// Undoes the sRGB curve for one 8-bit channel, giving 0 to 1. Codes up to 10 take the straight
// piece: 10 / 255 is 0.0392, which becomes about 0.0030.
double linear(unsigned c8) {
  const double c = c8 / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The fullest field: the most set bytes of map inside any field-sized
// rectangle, by column sums slid down and window sums slid across.
int fullestfield(const unsigned char* map, int* columns) {
  int best = 0;
  // The buffer is shared by all the maps, so sums from the previous call must go first.
  std::memset(columns, 0, sizeof(int) * framewidth);
  for (int y = 0; y < frameheight; ++y) {
    const unsigned char* in = map + y * framewidth;
    for (int x = 0; x < framewidth; ++x) columns[x] += in[x];
    // From here the sums cover exactly 160 rows: when row 160 comes in, row 0 leaves.
    if (y >= flashfieldheight) {
      const unsigned char* out = map + (y - flashfieldheight) * framewidth;
      for (int x = 0; x < framewidth; ++x) columns[x] -= out[x];
    }
    // Row 159 is the first to complete a field; the rows above it only fill the sums.
    if (y < flashfieldheight - 1) continue;
    // The first window is columns 0 to 212; the next adds column 213 and drops column 0, so the
    // work per step does not grow with the field. Maps hold 0 or 1, so a sum is a pixel count.
    int sum = 0;
    for (int x = 0; x < flashfieldwidth; ++x) sum += columns[x];
    if (sum > best) best = sum;
    for (int x = flashfieldwidth; x < framewidth; ++x) {
      sum += columns[x] - columns[x - flashfieldwidth];
      if (sum > best) best = sum;
    }
  }
  return best;
}

// Counted transitions in the longest run of alternating directions in the
// window, and so the flashes, half of them: a seventh transition is half a
// flash more, which makes three and a half "more than three". A frame that
// both rose and fell can take either way; on the window's first frame both
// ways are tried, the larger kept.
template <typename get>
int alternations(const std::vector<flashframe>& changes, std::size_t start, int fps, get directions,
                 int first) {
  int count = 0;
  int last = 0;  // +1 rose, -1 fell, 0 none yet
  for (std::size_t i = start; i < changes.size() && changes[i].frame < changes[start].frame + fps;
       ++i) {
    bool up = false, down = false;
    directions(changes[i], up, down);
    if (!up && !down) continue;
    if (last == 0) {
      last = up && down ? first : up ? 1 : -1;
      count = 1;
    } else if ((last > 0 && down) || (last < 0 && up)) {
      last = -last;
      ++count;
    }
  }
  return count;
}

template <typename get>
flashsecond worst(const std::vector<flashframe>& changes, int fps, get directions) {
  flashsecond w;
  for (std::size_t start = 0; start < changes.size(); ++start) {
    // Windows that open with a transition: the worst second's first frame says where it begins.
    bool up = false, down = false;
    directions(changes[start], up, down);
    if (!up && !down) continue;
    const int count = std::max(alternations(changes, start, fps, directions, 1),
                               alternations(changes, start, fps, directions, -1));
    if (count > w.transitions || (w.first < 0 && count >= 2)) {
      w.transitions = count;
      w.flashes = count / 2.0;
      w.first = changes[start].frame;
    }
  }
  return w;
}

}  // namespace

struct flashchecker::state {
  int fps = 60;
  std::int32_t frames = 0;
  float luminance[65536];
  float u[65536], v[65536];                     // CIE 1976 u'v'
  bool red[65536];                              // saturated red
  std::uint16_t redfrom[screenpixels];          // each pixel's colour at its last red transition
  float low[screenpixels], high[screenpixels];  // extremes since the last transition
  signed char direction[screenpixels];          // of the last transition
  signed char reddirection[screenpixels];
  unsigned char rises[screenpixels], falls[screenpixels], redrises[screenpixels],
      redfalls[screenpixels];
  std::uint16_t last[screenpixels];
  bool marked[frameheight];  // whether the row's maps hold anything
  int columns[framewidth];
};

// Defined here because the unique_ptr needs the complete state type to destroy it, and the header
// only declares that type.
flashchecker::flashchecker() = default;
flashchecker::~flashchecker() = default;
flashchecker::flashchecker(flashchecker&&) noexcept = default;

bool flashchecker::start(int fps, std::int32_t maxframes) {
  s.reset(new (std::nothrow) state);
  if (!s) return false;
  try {
    changes.clear();
    changes.reserve(static_cast<std::size_t>(maxframes));
  } catch (const std::bad_alloc&) {
    return false;
  }
  s->fps = fps;
  s->frames = 0;
  for (unsigned p = 0; p < 65536; ++p) {
    const rgb8 c = widen565(p);
    const double r = linear(c.r), g = linear(c.g), b = linear(c.b);
    s->luminance[p] = static_cast<float>(0.2126 * r + 0.7152 * g + 0.0722 * b);
    s->red[p] = r + g + b > 0 && r / (r + g + b) >= 0.8;
    // sRGB to XYZ (D65); black takes the white point's chromaticity.
    const double x = 0.4124 * r + 0.3576 * g + 0.1805 * b;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = 0.0193 * r + 0.1192 * g + 0.9505 * b;
    const double d = x + 15 * y + 3 * z;
    s->u[p] = static_cast<float>(d > 0 ? 4 * x / d : 0.1978);
    s->v[p] = static_cast<float>(d > 0 ? 9 * y / d : 0.4683);
  }
  return true;
}

void flashchecker::frame(const std::uint16_t* pixels) {
  state& t = *s;
  if (t.frames++ == 0) {
    for (int i = 0; i < screenpixels; ++i) {
      t.low[i] = t.high[i] = t.luminance[pixels[i]];
      t.direction[i] = t.reddirection[i] = 0;
      t.redfrom[i] = pixels[i];
    }
    std::memcpy(t.last, pixels, sizeof t.last);
    std::memset(t.marked, 1, sizeof t.marked);
    return;
  }
  flashframe f{t.frames - 1, 0, 0, 0, 0, 0, 0};
  int redscreen = 0;
  for (int y = 0; y < frameheight; ++y) {
    const int row = y * framewidth;
    // A pixel as it was makes no transition: its extremes hold it already,
    // and its red state was compared with it the frame before.
    if (std::memcmp(pixels + row, t.last + row, framewidth * 2) == 0) {
      if (t.marked[y])
        for (unsigned char* map : {t.rises, t.falls, t.redrises, t.redfalls})
          std::memset(map + row, 0, framewidth);
      t.marked[y] = false;
      continue;
    }
    std::memcpy(t.last + row, pixels + row, framewidth * 2);
    t.marked[y] = true;
    for (int i = row; i < row + framewidth; ++i) {
      const std::uint16_t p = pixels[i];
      const float l = t.luminance[p];
      // Rising from the valley, or falling from the peak, by 0.1 or more with
      // the darker state below 0.8; otherwise the extremes move on.
      signed char& d = t.direction[i];
      float& low = t.low[i];
      float& high = t.high[i];
      const bool rise = d <= 0 && l - low >= 0.1f && low < 0.8f;
      const bool fall = !rise && d >= 0 && high - l >= 0.1f && l < 0.8f;
      t.rises[i] = rise;
      t.falls[i] = fall;
      if (rise) {
        d = 1;
        high = l;
      } else if (fall) {
        d = -1;
        low = l;
      } else {
        if (l > high) high = l;
        if (l < low) low = l;
      }
      f.risescreen += rise;
      f.fallscreen += fall;
      // To a saturated red, or away from one.
      const std::uint16_t q = t.redfrom[i];
      const bool either = t.red[p] != t.red[q];
      const float du = t.u[p] - t.u[q], dv = t.v[p] - t.v[q];
      const bool redchange = either && du * du + dv * dv > 0.04f;
      const bool redrise = redchange && t.red[p] && t.reddirection[i] <= 0;
      const bool redfall = redchange && !t.red[p] && t.reddirection[i] >= 0;
      t.redrises[i] = redrise;
      t.redfalls[i] = redfall;
      if (redrise || redfall) {
        t.reddirection[i] = redrise ? 1 : -1;
        t.redfrom[i] = p;
      }
      redscreen += redrise || redfall;
    }
  }
  // A field can hold no more than the screen has.
  if (f.risescreen) f.rise = fullestfield(t.rises, t.columns);
  if (f.fallscreen) f.fall = fullestfield(t.falls, t.columns);
  if (redscreen) {
    f.redrise = fullestfield(t.redrises, t.columns);
    f.redfall = fullestfield(t.redfalls, t.columns);
  }
  if (changes.size() < changes.capacity()) changes.push_back(f);
}

// A frame rises or falls when 8520 of a field's 34080 pixels do. The two areas may come from
// different fields, so one frame can do both.
flashsecond flashchecker::worstgeneral() const {
  return worst(changes, s->fps, [](const flashframe& f, bool& up, bool& down) {
    up = f.rise >= flashthreshold;
    down = f.fall >= flashthreshold;
  });
}

flashsecond flashchecker::worstred() const {
  return worst(changes, s->fps, [](const flashframe& f, bool& up, bool& down) {
    up = f.redrise >= flashthreshold;
    down = f.redfall >= flashthreshold;
  });
}

bool flashchecker::exceeds() const {
  return worstgeneral().transitions > 6 || worstred().transitions > 6;
}

void flashchecker::report(std::FILE* out) const {
  const int fps = s->fps;
  std::fprintf(
      out,
      "flashcheck: %d frames at %d Hz; a 10-degree field is %d x %d of the 640 x 480 screen,\n"
      "a transition counts when %d of its pixels (25 %%) change the same way\n",
      static_cast<int>(s->frames), fps, flashfieldwidth, flashfieldheight, flashthreshold);
  const flashsecond general = worstgeneral(), red = worstred();
  const auto line = [&](const char* kind, const flashsecond& w) {
    if (w.first < 0)
      std::fprintf(out, "%s flashes: none\n", kind);
    else
      std::fprintf(out, "%s flashes: at most %g in one second, in frames %d to %d\n", kind,
                   w.flashes, static_cast<int>(w.first) - 1, static_cast<int>(w.first) + fps - 1);
  };
  line("general", general);
  line("red", red);
  const flashsecond& shown = general.flashes >= red.flashes ? general : red;
  if (shown.first >= 0) {
    std::fprintf(out,
                 "the worst second, frame by frame (pixels in the fullest field, %% of it; %% of "
                 "the screen):\n");
    std::fprintf(out, "  frame     rise              fall              red rise  red fall\n");
    for (const flashframe& f : changes) {
      if (f.frame < shown.first || f.frame >= shown.first + fps) continue;
      std::fprintf(out, "  %5d  %6d %5.1f %5.1f  %6d %5.1f %5.1f  %8d  %8d\n",
                   static_cast<int>(f.frame), f.rise, 100.0 * f.rise / flashfieldarea,
                   100.0 * f.risescreen / screenpixels, f.fall, 100.0 * f.fall / flashfieldarea,
                   100.0 * f.fallscreen / screenpixels, f.redrise, f.redfall);
    }
  }
  std::fprintf(out, "verdict: %s\n",
               exceeds() ? "exceeds three flashes in a second (WCAG 2.3.1 fails)"
                         : "no more than three flashes in any second (WCAG 2.3.1 passes)");
}
