// The test build's log of every event that can end a run, each with the time
// on the performance counter and what sent it, so that a run that ends by
// itself tells what ended it: a focus loss names the X window that took the
// focus, SDL's quit the signal and its sender or the window's closing.
#include <cstdio>

#include <SDL_syswm.h>
#include <unistd.h>

#include "platform/sdl/sdlface.h"

namespace {

double seconds() {
  return static_cast<double>(SDL_GetPerformanceCounter()) /
         static_cast<double>(SDL_GetPerformanceFrequency());
}

void logline(const char* what, const char* from) {
  char line[320];
  const int n = std::snprintf(line, sizeof line, "amberquillon: event at %.3f s: %s%s%s%s\n",
                              seconds(), what, from[0] ? " (" : "", from, from[0] ? ")" : "");
  if (n > 0 && write(STDERR_FILENO, line,
                     static_cast<std::size_t>(n) < sizeof line ? n : sizeof line - 1) < 0)
    return;
}

// Who holds the X input focus now, by window and name.
void focusowner(SDL_Window* window, char* out, std::size_t size) {
  out[0] = 0;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* display = info.info.x11.display;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == None || focus == PointerRoot) {
    std::snprintf(out, size, "the focus is now with %s",
                  focus == None ? "no window" : "the pointer's root");
    return;
  }
  char* name = nullptr;
  XFetchName(display, focus, &name);
  std::snprintf(out, size, "the focus is now with X window 0x%lx \"%s\"%s",
                static_cast<unsigned long>(focus), name ? name : "",
                focus == info.info.x11.window ? ", the show's own" : "");
  if (name) XFree(name);
}

}  // namespace

void sdllogwindowevent(const SDL_WindowEvent& e, SDL_Window* window) {
  char from[256] = "";
  const char* what = nullptr;
  switch (e.event) {
    case SDL_WINDOWEVENT_FOCUS_LOST:
      what = "focus lost";
      focusowner(window, from, sizeof from);
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      what = "focus gained";
      break;
    case SDL_WINDOWEVENT_HIDDEN:
      what = "window hidden";
      break;
    case SDL_WINDOWEVENT_SHOWN:
      what = "window shown";
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      what = "window minimised";
      break;
    case SDL_WINDOWEVENT_RESTORED:
      what = "window restored";
      break;
    case SDL_WINDOWEVENT_CLOSE:
      what = "window closed";
      std::snprintf(from, sizeof from, "by the window manager");
      break;
    case SDL_WINDOWEVENT_TAKE_FOCUS:
      what = "offered the focus";
      break;
    default:
      return;
  }
  logline(what, from);
}

void sdllogevent(const SDL_Event& e) {
  char what[64];
  switch (e.type) {
    case SDL_QUIT:
      logline("quit", sdlcurrentcause());
      break;
    case SDL_RENDER_TARGETS_RESET:
      logline("surface lost", "the renderer's targets were reset");
      break;
    case SDL_RENDER_DEVICE_RESET:
      logline("surface lost", "the renderer's device was reset");
      break;
    case SDL_AUDIODEVICEREMOVED:
      std::snprintf(what, sizeof what, "sound device %u failed",
                    static_cast<unsigned>(e.adevice.which));
      logline(what, e.adevice.iscapture ? "a capture device" : "SDL lost the output");
      break;
    default:
      break;
  }
}
