// The frame routine and the show state it keeps.
#pragma once

#include <cstdint>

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
