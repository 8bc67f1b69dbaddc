/*
 * Steps a linear congruential generator modulo 2^32 and returns bits 16 to 30; state 1 gives 16838
 * first.
 */
#include "show/rand.h"

namespace crt {

std::uint32_t randstate = 1;

int rand() {
  randstate = randstate * 1103515245u + 12345u;
  return static_cast<int>((randstate >> 16) & 0x7FFF);
}

}  // namespace crt
