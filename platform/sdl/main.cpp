// The SDL2 face's entry point: the standard start-up hands the show its own
// image and the command line's text after the program's name, and the show's
// result becomes the exit status, once the program has said why it ended.
#include <string>

#include "platform/posix/posix.h"
#include "platform/sdl/sdlface.h"
#include "show/demo.h"

int main(int argc, char** argv) {
  if (const int box = sdlboxmain(argc, argv); box >= 0) return box;
  // Events first, so that SIGINT and SIGTERM become SDL's quit from the start.
  SDL_Init(SDL_INIT_EVENTS);
  sdlwatchsignals();
  std::string commandline;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandline += ' ';
    commandline += argv[i];
  }
  const int status =
      demomain(GetModuleHandleA(nullptr), nullptr, commandline.data(), SW_SHOWDEFAULT);
  sdltellend();
  return status;
}
