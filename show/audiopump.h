// The audio thread: silence, then the music, then the stuck, corrupted loop.
#pragma once

#include "platform/platform.h"

// One turn of the pump: the bytes it writes to the wave device each time.
constexpr int pcmbytes = 16384;
static_assert((pcmbytes & (pcmbytes - 1)) == 0, "the noise picks its bytes with a mask");
extern unsigned char pcmbuffer[pcmbytes];

DWORD WINAPI audiopump(LPVOID unused);
