// The audio thread: silence, then the music, then the stuck, corrupted loop.
#pragma once

#include "platform/platform.h"

constexpr int pcmbytes = 16384;
extern unsigned char pcmbuffer[pcmbytes];

DWORD WINAPI audiopump(LPVOID unused);
