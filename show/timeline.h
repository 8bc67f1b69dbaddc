// When the show's events come, in frames counted from 0 (one drawframe each,
// as the message loop draws them). The show computes none of these: they
// follow from its phases' lengths and the generator's fixed seed, and are
// written here once for whatever must know them in advance: the tests that
// hold the show to them (the scripts' too, through tests/lib/timeline.py),
// and the capture's default length.
#pragma once

#include <cstdint>

#include "show/sequencer.h"

namespace timeline {

// The first frame drawn in each phase, by its number.
constexpr std::int32_t phasestart[6] = {0, 61, 188, 315, 1028, 1065};

// The frames that add the dot pairs.
constexpr std::int32_t pairframes[20] = {265, 298, 373, 384, 411, 461, 520, 572, 578,  607,
                                         654, 698, 758, 823, 846, 895, 958, 975, 1021, 1027};

// The 4th pair raises musicon; the 20th raises noiseon and ends the progress.
constexpr std::int32_t musicframe = 384;
constexpr std::int32_t noiseframe = 1027;

// The scripts read the lines above (tests/lib/timeline.py): plain numbers.
static_assert(musicframe == pairframes[3] && noiseframe == pairframes[19]);

static_assert(noiseframe + 1 == phasestart[phasedump]);
// The dump at the pitch of 1280: strips 1 to 36, then the frame that ends it.
static_assert(phasestart[phasefinal] == phasestart[phasedump] + 37);

}  // namespace timeline
