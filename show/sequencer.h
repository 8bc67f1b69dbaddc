// The frame routine and the show state it keeps.
#pragma once

#include <cstdint>

// The values of showphase, in the order the show plays them.
constexpr std::int32_t phaseblack = 0;
constexpr std::int32_t phasefadein = 1;    // the banner from black to half
constexpr std::int32_t phaseslide = 2;     // the banner to full, the logo sliding in
constexpr std::int32_t phaseprogress = 3;  // the dot pairs, until the 20th
constexpr std::int32_t phasedump = 4;      // the program's own image, a strip a frame
constexpr std::int32_t phasefinal = 5;     // the two buffers flipped for ever

extern std::int32_t showphase;
extern std::int32_t phasetick;
extern std::int32_t slidetick;
extern std::int32_t dotcount;
extern std::int32_t nextdot;

void drawframe();

// Where the sliding logo stands at slide frame t: column x plus s/256.
struct slideposition {
  std::int32_t x;
  std::int32_t s;
};
slideposition slideat(std::int32_t t);
