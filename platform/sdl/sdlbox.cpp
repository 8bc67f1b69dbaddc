// The SDL2 face's message box, in a process of its own started afresh from
// the program's own file: a forked copy of this one may hold a lock another
// thread (the sound's) held at the fork, and SDL's X11 box waits on through
// every signal, so Ctrl-C or SIGTERM would go unheard until someone clicks.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/sdl/sdlface.h"

namespace {

// The box's process knows it by this first argument; then come the pid that
// waits for it, the caption and the text.
constexpr char boxargument[] = "--amberquillon-box";
constexpr int idok = 1;  // the box's one button

// The program that waits for the box has died, however it died: the box's
// whole group goes, with SDL's own child that draws the box, which would
// otherwise stay on screen. Only a box that leads its group gets this far.
void ownerdied(int) { kill(0, SIGKILL); }

// A process id in plain decimal, nothing before or after it.
pid_t processid(const char* text) {
  if (*text < '1' || *text > '9') return 0;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != 0 || value <= 0 || static_cast<pid_t>(value) != value) return 0;
  return static_cast<pid_t>(value);
}

}  // namespace

int sdlboxmain(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], boxargument) != 0) return -1;
  // Only the program's own box passes: run by hand, the box would take its
  // caller's process group with it when it ends.
  const pid_t owner = argc == 5 ? processid(argv[2]) : 0;
  const char* wrong = !owner ? "it takes the waiting program's process id, a caption and a text"
                      : getpgrp() != getpid() ? "it must lead a process group of its own"
                                              : nullptr;
  if (wrong) {
    std::fprintf(stderr, "amberquillon: %s is the program's own, for its message box: %s\n",
                 boxargument, wrong);
    return 2;
  }
  std::signal(SIGHUP, ownerdied);
  prctl(PR_SET_PDEATHSIG, SIGHUP);
  // Gone before the line above took hold: no one is left to wait for the box.
  if (getppid() != owner) ownerdied(SIGHUP);
  std::signal(SIGINT, SIG_IGN);  // the terminal's signals are the program's to hear
  // With no window system SDL would still start zenity, which fails unseen.
  // SIGTERM must go on ending this process, not become SDL's quit.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "amberquillon: no message box: %s\n", SDL_GetError());
    return 1;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
    std::fprintf(stderr, "amberquillon: no message box: no display (only SDL's %s driver)\n",
                 driver);
    return 1;
  }
  if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, argv[3], argv[4], nullptr) == 0) return 0;
  std::fprintf(stderr, "amberquillon: no message box: %s\n", SDL_GetError());
  return 1;
}

// This thread looks out for the quit SDL makes of a signal: the quit takes
// the box away as its button would.
int facemessagebox(HWND, LPCSTR text, LPCSTR caption, UINT) {
  std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
  std::fflush(stderr);
  char owner[16];
  std::snprintf(owner, sizeof owner, "%ld", static_cast<long>(getpid()));
  char name[] = "amberquillon";
  char argument[sizeof boxargument];
  std::memcpy(argument, boxargument, sizeof boxargument);
  char* args[] = {name,
                  argument,
                  owner,
                  const_cast<char*>(caption ? caption : ""),
                  const_cast<char*>(text ? text : ""),
                  nullptr};
  // A group of its own, so that SDL's child in turn goes with it; the
  // signals' dispositions and mask as a fresh program has them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  pid_t box = -1;
  const int failed = posix_spawn(&box, "/proc/self/exe", nullptr, &attributes, args, environ);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    std::fprintf(stderr, "amberquillon: no message box: cannot start its process: %s\n",
                 std::strerror(failed));
    sdlendcause("its message could not be shown in a box");
    return idok;
  }
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, box, 0));
  const bool events = SDL_WasInit(SDL_INIT_EVENTS) != 0;
  sdlendcause("its message box was closed");
  for (;;) {
    // The time-out bounds how long a signal can go unseen (and, with no
    // pidfd, how long a closed box stays unnoticed).
    pollfd closed = {ended, POLLIN, 0};
    poll(&closed, 1, 50);
    int status = 0;
    const pid_t gone = waitpid(box, &status, WNOHANG);
    if (gone == box && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
      sdlendcause("its message could not be shown in a box");
    if (gone == box || (gone < 0 && errno != EINTR)) break;
    if (!events) continue;
    SDL_PumpEvents();
    if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0) {
      sdlquitcause("it was asked to quit");
      kill(-box, SIGTERM);
      while (waitpid(box, nullptr, 0) < 0 && errno == EINTR) {
      }
      break;
    }
  }
  if (ended >= 0) close(ended);
  return idok;
}
