// The SDL2 face: what its own tests and its entry point see of it beyond
// the platform subset.
#pragma once

#include <SDL.h>

#include <cstdint>

// Where the 640 x 480 picture lands in an output of w x h pixels: as large as
// fits with 4:3 kept, at a whole multiple when that fills most of the output.
SDL_Rect sdlpicturerect(int w, int h);
// The show's window once the display has been set up, or none.
SDL_Window* sdlwindow();
// Flips shown since the process began, and the 60 Hz ticks that flips more
// than a period late skipped over.
std::uint64_t sdlflips();
std::uint64_t sdlmissedflips();
// The flips' clock: a counter running at frequency per second, and a wait
// until it reaches due. Tests hand a scripted one to check the deadlines.
struct sdlclock {
  Uint64 (*now)();
  void (*waituntil)(Uint64 due);
  Uint64 frequency;
};
// The performance counter, slept on to 1 ms before the deadline and spun on after.
sdlclock sdlrealclock();
// Takes effect with the next display set up.
void sdlsetclock(const sdlclock& clock);
// Gaps in the sound: times the device ran dry before the next block came.
int sdlunderruns();
// Bytes of queued blocks the device has handed on since it was opened.
std::uint64_t sdlbytesplayed();
// For tests: holds the device's callback off (queued blocks wait, unplayed)
// or lets it go on; and whether the device has run out of queued sound.
void sdlholdwave(bool hold);
bool sdlwavedry();
// The message box's own process: the program started again by the box with
// its private arguments shows it and returns the exit status; any other
// command line returns -1.
int sdlboxmain(int argc, char** argv);
