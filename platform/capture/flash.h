// Flash analysis over the captured frames, after WCAG 2.3.1's general-flash
// and red-flash thresholds. Each pixel's relative luminance is followed from
// peak to valley: a transition is a change of at least 0.1 from the last
// extreme, the darker state below 0.8; a red transition is one to or from a
// saturated red (R / (R + G + B) at least 0.8, linear) that moves more than
// 0.2 in CIE 1976 u'v'. A frame's transition counts when the pixels that
// changed the same way fill a quarter of some 10-degree field: 213 x 160 of
// the 640 x 480 screen (WCAG's 341 x 256 of a 1024 x 768 one, the same
// third of each side). A flash is a pair of opposing transitions; they are
// counted in every one-second window of frames, an odd one out as half a
// flash.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

constexpr int flashfieldwidth = 213;
constexpr int flashfieldheight = 160;
constexpr int flashfieldarea = flashfieldwidth * flashfieldheight;
constexpr int flashthreshold = flashfieldarea / 4;

// What one frame changed since the one before: the most pixels inside any
// one field, and on the whole screen, that rose and that fell.
struct flashframe {
  std::int32_t frame;
  int rise, fall;              // in the fullest field
  int risescreen, fallscreen;  // on the whole screen
  int redrise, redfall;        // red transitions, in the fullest field
};

// The one-second window with the most flashes of a kind.
struct flashsecond {
  std::int32_t first = -1;  // the first transition's frame; -1: no flash at all
  int transitions = 0;      // counted, opposing in turn
  double flashes = 0;       // half as many: 3.5 is more than three
};

class flashchecker {
 public:
  flashchecker();
  ~flashchecker();
  flashchecker(flashchecker&&) noexcept;
  // fps frames make a second; false when out of memory.
  bool start(int fps, std::int32_t maxframes);
  // The next frame, 640 x 480 RGB565.
  void frame(const std::uint16_t* pixels);
  flashsecond worstgeneral() const;
  flashsecond worstred() const;
  // Whether either kind flashes more than three times in some second: more
  // than six transitions.
  bool exceeds() const;
  const std::vector<flashframe>& frames() const { return changes; }
  // The analysis in a few lines: assumptions, the worst seconds and, frame
  // by frame, the areas of the worst one.
  void report(std::FILE* out) const;

 private:
  struct state;
  std::unique_ptr<state> s;
  std::vector<flashframe> changes;  // one per frame after the first
};
