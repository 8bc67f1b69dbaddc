// DirectDraw for the faces that keep the show's screen in memory (the SDL
// port, the web, the capture): the object, the 640 x 480 x 16 flipping pair
// and the rules of its calls, the same on each. The face's face* hooks
// (facehooks.h) say whether it has a display, where a flipped picture goes and
// when it shows, and when the screen is lost and back, as an exclusive mode's
// would be.
#pragma once

#include <cstdint>

#include "platform/posix/posix.h"

constexpr int pairwidth = 640;
constexpr int pairheight = 480;
constexpr LONG pairpitch = pairwidth * 2;
