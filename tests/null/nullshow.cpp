// The null face's test build run as a program: the whole show headless, both
// threads, to the end its build gives it (AQ_NULLLASTFLIPS flips into the
// last phase), then the shutdown. Status 0 only when the face saw the show
// as the timeline has it and everything was given back.
#include <cstdio>

#include "platform/null/nullface.h"
#include "platform/posix/posix.h"
#include "show/demo.h"
#include "show/sequencer.h"
#include "show/timeline.h"

int main() {
  char commandline[] = "";
  const int status = demomain(GetModuleHandleA(nullptr), nullptr, commandline, SW_SHOWDEFAULT);
  const nullfigures f = nullresult();
  std::printf("status %d, phase %d, %d flips, the last phase from flip %d, %llu bytes played\n",
              status, showphase, f.flips, f.laststart, static_cast<unsigned long long>(f.played));
  int failed = 0;
  const auto check = [&failed](bool ok, const char* what) {
    if (!ok) {
      std::printf("FAILED: %s\n", what);
      ++failed;
    }
  };
  check(status == 0, "the show returns 0");
  check(!f.boxshown, "no message box");
  check(showphase == phasefinal && musicon.load() == 1 && noiseon.load() == 1,
        "the show reached its last phase, the music and the noise raised once");
  check(f.laststart == timeline::phasestart[phasefinal],
        "the face sees the last phase begin at the timeline's frame");
  check(f.flips == f.laststart + AQ_NULLLASTFLIPS, "the screen lost for good as the build says");
  check(!f.waveopen && stopevent == nullptr && audiothread != nullptr,
        "the wave device closed, the pump ended");
  return failed == 0 ? 0 : 1;
}
