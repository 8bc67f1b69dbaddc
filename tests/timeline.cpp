// Prints the compiled timeline as tests/lib/timeline.py prints what it reads
// of the header, so that CTest sees the scripts read what the C++ tests use.
#include <cstdio>

#include "show/timeline.h"

namespace {

template <std::size_t n>
void list(const char* name, const std::int32_t (&values)[n]) {
  std::printf("%s=(", name);
  for (std::size_t i = 0; i < n; ++i) std::printf(i ? " %d" : "%d", values[i]);
  std::printf(")\n");
}

}  // namespace

int main() {
  list("phasestart", timeline::phasestart);
  list("pairframes", timeline::pairframes);
  std::printf("musicframe=%d\nnoiseframe=%d\n", timeline::musicframe, timeline::noiseframe);
  return 0;
}
