// The run time's random generator, with the exact sequence the show relies on.
// One state for the whole process; both threads draw from it, never at once.
#pragma once

#include <cstdint>

namespace crt {
extern std::uint32_t randstate;  // 1 at start, never set again
int rand();                      // 0 to 32767
}  // namespace crt
