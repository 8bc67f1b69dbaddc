// The null face: what its test build tells its test beyond the platform
// subset. The face as shipped has nothing here.
#pragma once

#include <cstdint>

#ifdef AQ_NULLTESTBUILD
struct nullfigures {
  std::int32_t flips;      // every flip of the show
  std::int32_t laststart;  // flips before the first frame of the last phase, or -1
  std::uint64_t played;    // bytes the wave device took
  bool waveopen;           // the wave device still open
  bool boxshown;
};
nullfigures nullresult();
#endif
