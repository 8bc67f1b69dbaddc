// Writes the show's two gray pictures, bannerpic.raw and logopic.raw, into the
// directory named on the command line. Output depends only on this file and the
// font, so re-running it must reproduce the committed assets byte for byte.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BBOX_H
#include FT_BITMAP_H
#include FT_OUTLINE_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The condensed bold face: its ink box for "loading." has the banner box's own
// aspect (186 : 46), so one uniform scale fills both directions.
constexpr const char *fontpath = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf";

constexpr int bannerw = 640, bannerh = 90;
constexpr int boxleft = 228, boxtop = 22, boxw = 186, boxh = 46;
constexpr int logow = 80, logoh = 80;

using picture = std::vector<std::uint8_t>;

[[noreturn]] void die(const std::string &why) {
  std::fprintf(stderr, "picturegen: %s\n", why.c_str());
  std::exit(1);
}

struct placedglyph {
  FT_UInt index;
  FT_Pos penx;  // font units
};

// Renders the word as one merged outline so that the nonzero rule settles any
// overlap of neighbouring glyphs; separate renders would overwrite each other.
void drawword(FT_Library lib, FT_Face face, const char *word, picture &pic) {
  std::vector<placedglyph> glyphs;
  FT_Pos pen = 0, inkx0 = LONG_MAX, inkx1 = LONG_MIN, inky0 = LONG_MAX, inky1 = LONG_MIN;
  int points = 0, contours = 0;
  FT_UInt prev = 0;
  for (const char *p = word; *p; ++p) {
    FT_UInt g = FT_Get_Char_Index(face, static_cast<unsigned char>(*p));
    if (g == 0) die(std::string("font has no glyph for '") + *p + "'");
    if (prev && FT_HAS_KERNING(face)) {
      FT_Vector k;
      if (FT_Get_Kerning(face, prev, g, FT_KERNING_UNSCALED, &k) == 0) pen += k.x;
    }
    if (FT_Load_Glyph(face, g, FT_LOAD_NO_SCALE)) die("cannot load a glyph");
    FT_BBox b;
    FT_Outline_Get_BBox(&face->glyph->outline, &b);
    if (face->glyph->outline.n_points > 0) {
      inkx0 = std::min(inkx0, pen + b.xMin);
      inkx1 = std::max(inkx1, pen + b.xMax);
      inky0 = std::min(inky0, b.yMin);
      inky1 = std::max(inky1, b.yMax);
    }
    points += face->glyph->outline.n_points;
    contours += face->glyph->outline.n_contours;
    glyphs.push_back({g, pen});
    pen += face->glyph->advance.x;
    prev = g;
  }

  // A small inset keeps the anti-aliased fringe inside the box after rounding
  // the points to 1/64 pixel.
  const double inset = 0.125;
  const double inkw = double(inkx1 - inkx0), inkh = double(inky1 - inky0);
  const double scale = std::min((boxw - 2 * inset) / inkw, (boxh - 2 * inset) / inkh);
  const double left = boxleft + (boxw - inkw * scale) / 2;
  const double top = boxtop + (boxh - inkh * scale) / 2;

  FT_Outline merged;
  if (FT_Outline_New(lib, points, contours, &merged)) die("out of memory");
  int pt = 0, ct = 0;
  for (const placedglyph &pg : glyphs) {
    FT_Load_Glyph(face, pg.index, FT_LOAD_NO_SCALE);
    const FT_Outline &o = face->glyph->outline;
    for (int i = 0; i < o.n_contours; ++i)
      merged.contours[ct++] = static_cast<short>(o.contours[i] + pt);
    for (int i = 0; i < o.n_points; ++i) {
      // The bitmap's top row is the outline's highest unit of y.
      const double x = left + double(pg.penx + o.points[i].x - inkx0) * scale;
      const double y = bannerh - (top + double(inky1 - o.points[i].y) * scale);
      merged.points[pt] = {std::lround(x * 64), std::lround(y * 64)};
      merged.tags[pt] = o.tags[i];
      ++pt;
    }
  }
  merged.flags = FT_OUTLINE_HIGH_PRECISION;

  FT_Bitmap target;
  FT_Bitmap_Init(&target);
  target.rows = bannerh;
  target.width = bannerw;
  target.pitch = bannerw;
  target.buffer = pic.data();
  target.num_grays = 256;
  target.pixel_mode = FT_PIXEL_MODE_GRAY;
  if (FT_Outline_Get_Bitmap(lib, &merged, &target)) die("cannot render the word");
  FT_Outline_Done(lib, &merged);
}

picture makebanner(FT_Library lib) {
  FT_Face face;
  if (FT_New_Face(lib, fontpath, 0, &face)) die(std::string("cannot open font ") + fontpath);
  picture pic(bannerw * bannerh, 0);
  drawword(lib, face, "loading.", pic);
  FT_Done_Face(face);
  for (int row : {12, 13, 76, 77}) std::fill_n(pic.begin() + row * bannerw, bannerw, 255);
  return pic;
}

// ---- logo: analytic shapes, 8 x 8 samples per pixel ----
//
// A bright badge with the monogram "aq" cut out of it: two geometric bowls,
// each with its stem on the right. A thin ring circles the badge; the q's
// descender runs on through badge and ring, breaking the circle at its foot.

constexpr double cx = 40, cy = 40;
constexpr double ringout = 39.5, ringin = 37, badge = 34.5;
constexpr double bowl = 11.5, stroke = 5.5;  // outer radius and weight of the letters
constexpr double xtop = 24, xbottom = xtop + 2 * bowl;
constexpr double acx = cx - 2.5 - bowl, qcx = cx + 2.5 + bowl;  // bowls 5 px apart
constexpr double bowlcy = (xtop + xbottom) / 2;

bool inbowl(double x, double y, double bx) {
  const double r = std::hypot(x - bx, y - bowlcy);
  return r < bowl && r > bowl - stroke;
}

bool inletters(double x, double y) {
  if (inbowl(x, y, acx) || inbowl(x, y, qcx)) return true;
  const double astem = acx + bowl, qstem = qcx + bowl;
  if (x > astem - stroke && x < astem && y > xtop && y < xbottom) return true;
  return x > qstem - stroke && x < qstem && y > xtop;
}

// Intensity in [0, 1] of the design at point (x, y), pixel units, y down.
double logoat(double x, double y) {
  const double r = std::hypot(x - cx, y - cy);
  if (inletters(x, y)) return 0;
  if (r > ringin && r < ringout) return 0.8;
  if (r >= badge) return 0;
  // lit from above: full white at the top of the badge, a soft gray at its foot
  return 1.0 - 0.35 * (y - (cy - badge)) / (2 * badge);
}

picture makelogo() {
  constexpr int ss = 8;
  picture pic(logow * logoh);
  for (int py = 0; py < logoh; ++py)
    for (int px = 0; px < logow; ++px) {
      double sum = 0;
      for (int j = 0; j < ss; ++j)
        for (int i = 0; i < ss; ++i) sum += logoat(px + (i + 0.5) / ss, py + (j + 0.5) / ss);
      pic[py * logow + px] = static_cast<std::uint8_t>(std::lround(255 * sum / (ss * ss)));
    }
  return pic;
}

void save(const std::filesystem::path &path, const picture &pic) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(pic.data()), static_cast<std::streamsize>(pic.size()));
  if (!out) die("cannot write " + path.string());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) die("usage: picturegen OUTDIR");
  if (!std::filesystem::exists(fontpath))
    die(std::string("font not found: ") + fontpath + " (Debian package fonts-dejavu-extra)");
  FT_Library lib;
  if (FT_Init_FreeType(&lib)) die("cannot start FreeType");
  const std::filesystem::path dir = argv[1];
  save(dir / "bannerpic.raw", makebanner(lib));
  save(dir / "logopic.raw", makelogo());
  FT_Done_FreeType(lib);
  return 0;
}
