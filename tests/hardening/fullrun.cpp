// The whole show on the fake as a program of its own, then the process's own
// exit: for memory checkers. Status 0 only when the show ran its course and
// shut down cleanly.
#include <cstdio>

#include "tests/wholeshow.h"

int main() {
  // A 200 Hz display and a device a little faster than life; the show waits
  // for the pump to get through silence, the music and the stuck loop.
  const std::vector<std::string> wrong = playwholeshow({5000, 1, 50, 1100});
  for (const std::string& what : wrong) std::printf("FAILED: %s\n", what.c_str());
  std::printf("%s\n", wrong.empty() ? "ok" : "FAILED");
  return wrong.empty() ? 0 : 1;
}
