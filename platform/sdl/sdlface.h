// The SDL2 face: what its own tests and its entry point see of it beyond
// the platform subset.
#pragma once

#include <SDL.h>

#include <cstdint>

// Where the 640 x 480 picture lands in an output of w x h pixels: as large as
// fits with 4:3 kept, at a whole multiple when that fills most of the output.
SDL_Rect sdlpicturerect(int w, int h);
// The flips' clock: a counter running at frequency per second, and a wait
// until it reaches due.
struct sdlclock {
  Uint64 (*now)();
  void (*waituntil)(Uint64 due);
  Uint64 frequency;
};
// The performance counter, slept on to 1 ms before the deadline and spun on after.
sdlclock sdlrealclock();
// The message box's own process: the program started again by the box with
// its private arguments shows it and returns the exit status; any other
// command line returns -1.
int sdlboxmain(int argc, char** argv);

// Why the show ended (sdlend.cpp). Once SDL hears SIGINT and SIGTERM, a
// handler of ours notes who sent them.
void sdlwatchsignals();
// The latest thing that ends the show unless it is undone ("" once it is):
// copied, and said by sdltellend.
void sdlendcause(const char* what);
const char* sdlcurrentcause();
// SDL's quit seen: the signal it was made of, if one was, else otherwise.
void sdlquitcause(const char* otherwise);
// "amberquillon: the show ended: ..." on stderr.
void sdltellend();

#ifdef AQ_SDLTESTBUILD
// The test build of the face, for its tests, the end-to-end runs and the soak.
// The show's window once the display has been set up, or none.
SDL_Window* sdlwindow();
// Flips shown since the process began, and the 60 Hz ticks that flips more
// than a period late skipped over.
std::uint64_t sdlflips();
std::uint64_t sdlmissedflips();
// The clock of the next display set up: tests hand a scripted one to check
// the deadlines.
void sdlsetclock(const sdlclock& clock);
// Gaps in the sound: times the device ran dry before the next block came.
int sdlunderruns();
// Bytes of queued blocks the device has handed on since it was opened.
std::uint64_t sdlbytesplayed();
// Holds the device's callback off (queued blocks wait, unplayed) or lets it
// go on; and whether the device has run out of queued sound.
void sdlholdwave(bool hold);
bool sdlwavedry();
// A line on stderr for each event that can end a run, with what sent it:
// the show's window's events, and SDL's quit, lost renderer and lost sound
// device (tests/sdl/eventlog.cpp).
void sdllogwindowevent(const SDL_WindowEvent& e, SDL_Window* window);
void sdllogevent(const SDL_Event& e);
#endif
