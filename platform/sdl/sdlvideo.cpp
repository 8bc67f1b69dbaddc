// The SDL2 face's screen and window: the show's 640 x 480 x 16 flipping pair
// kept in memory and shown full screen on the desktop through a streaming
// texture, scaled with black bars and sharp pixels. The display has no
// refresh the show could wait for (the dummy driver and Xvfb have none, a
// 144 Hz monitor the wrong one), so each flip keeps its own 60 Hz clock.
// Focus loss or minimising loses the surface, as an exclusive mode would.
// AQ_AUDIOSTATS=1 in the environment also reports the flips and the ticks
// they missed when the display is released; AQ_FLIPTRACE=1 writes a line as
// each flip is shown, so a test can tell which frame is on screen; AQ_COUNTS=1
// writes the flips, missed ticks, underruns and bytes played every 60 flips,
// so a long run can be watched as it goes.
// Depends on SDL2 2.0.18 or later; everything here runs on the main thread.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/flippair.h"
#include "platform/sdl/sdlface.h"

namespace {

constexpr int screenwidth = 640;
constexpr int screenheight = 480;
constexpr LONG screenpitch = screenwidth * 2;
constexpr Uint64 refreshrate = 60;
constexpr int idok = 1;  // the box's one button

std::uint16_t pixels[2][screenwidth * screenheight];
// The software renderer scales its own format fast and 5-6-5 very slowly:
// it gets the picture widened to 8 bits per channel.
std::uint32_t widened[screenwidth * screenheight];

struct videostate {
  bool up = false;  // SDL video started by DirectDrawCreate
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  bool widen = false;
  bool surfaces = false;  // the flipping pair exists
  int front = 0;          // the buffer on screen
  bool locked = false;
  bool focused = true;  // until told otherwise: without a window manager no one says
  bool minimized = false;
  bool lost = false;
  bool quitseen = false;
  bool closeposted = false;
  bool pointermoved = false;
  bool cursorhidden = false;
  sdlclock clock{};
  bool ticking = false;  // the first flip of a display starts the clock
  Uint64 start = 0;      // tick 0
  Uint64 tick = 0;
  // Since the process began, across displays:
  std::uint64_t flips = 0;
  std::uint64_t missed = 0;  // ticks dropped by flips more than a period late
  char renderername[32] = "none";  // the last one made
  bool fliptrace = false;
  bool counts = false;
};

videostate video;
sdlclock nextclock{};  // none handed: the real one

void windowevent(const SDL_WindowEvent& e) {
  if (!video.window || e.windowID != SDL_GetWindowID(video.window)) return;
  switch (e.event) {
    case SDL_WINDOWEVENT_FOCUS_LOST:
      video.focused = false;
      video.lost = true;
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      video.focused = true;
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      video.minimized = true;
      video.lost = true;
      break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
      video.minimized = false;
      break;
    case SDL_WINDOWEVENT_ENTER:
      video.pointermoved = true;
      break;
    default:
      break;
  }
}

// Takes every pending event: keys and mouse buttons mean nothing to the show.
void drainevents() {
  if (!SDL_WasInit(SDL_INIT_EVENTS)) return;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        video.quitseen = true;
        break;
      case SDL_WINDOWEVENT:
        windowevent(e.window);
        break;
      case SDL_MOUSEMOTION:
        video.pointermoved = true;
        break;
      default:
        break;
    }
  }
}

// GL drawn by the CPU (Mesa's rasterizers: Xvfb, a VM, no GPU driver) takes
// over a core at 1280 x 960 where the software renderer's blit takes a
// quarter of one. SDL's GL renderers leave their context current.
bool cpurasterizedgl(const SDL_RendererInfo& info) {
  if (std::strncmp(info.name, "opengl", 6) != 0) return false;
  using getstring = const unsigned char* (*)(unsigned);
  const auto get = reinterpret_cast<getstring>(SDL_GL_GetProcAddress("glGetString"));
  if (!get) return false;
  constexpr unsigned glrenderer = 0x1F01;
  const char* name = reinterpret_cast<const char*>(get(glrenderer));
  if (!name) return false;
  for (const char* rasterizer : {"llvmpipe", "softpipe", "Software Rasterizer"})
    if (std::strstr(name, rasterizer)) return true;
  return false;
}

void waitcounter(Uint64 due) {
  const Uint64 frequency = SDL_GetPerformanceFrequency();
  // The sleep's own slack: an idle Linux desktop wakes within 0.5 ms 99 times
  // in 100, so 1 ms of spin covers it without burning a core.
  const Uint64 margin = frequency / 1000;
  for (;;) {
    const Uint64 now = SDL_GetPerformanceCounter();
    if (now >= due) return;
    if (due - now > margin) {
      const Uint64 nanoseconds = (due - now - margin) * 1000000000 / frequency;
      std::this_thread::sleep_for(std::chrono::nanoseconds(nanoseconds));
    }
  }
}

// The next tick of the 60 Hz clock, on absolute deadlines so that errors do
// not add up; more than a period late, the missed ticks are dropped.
void waitrefresh() {
  const sdlclock& clock = video.clock;
  const Uint64 now = clock.now();
  if (!video.ticking) {
    video.ticking = true;
    video.start = now;
    video.tick = 0;
  }
  const Uint64 period = clock.frequency / refreshrate;
  ++video.tick;
  Uint64 due = video.start + video.tick * clock.frequency / refreshrate;
  if (now > due + period) {
    const Uint64 caught = (now - video.start) * refreshrate / clock.frequency;
    video.missed += caught - video.tick;
    video.tick = caught;
    due = video.start + video.tick * clock.frequency / refreshrate;
  }
  clock.waituntil(due);
}

void present() {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(video.renderer, &w, &h);
  const SDL_Rect at = sdlpicturerect(w, h);
  if (video.widen) {
    const std::uint16_t* from = pixels[video.front];
    for (int i = 0; i < screenwidth * screenheight; ++i) {
      const std::uint32_t p = from[i];
      const std::uint32_t r = p >> 11, g = (p >> 5) & 63, b = p & 31;
      widened[i] = (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
    }
    SDL_UpdateTexture(video.texture, nullptr, widened, screenwidth * 4);
  } else {
    SDL_UpdateTexture(video.texture, nullptr, pixels[video.front], screenpitch);
  }
  // Only the bars: the picture covers the rest.
  const SDL_Rect bars[4] = {{0, 0, w, at.y},
                            {0, at.y + at.h, w, h - at.y - at.h},
                            {0, at.y, at.x, at.h},
                            {at.x + at.w, at.y, w - at.x - at.w, at.h}};
  SDL_SetRenderDrawColor(video.renderer, 0, 0, 0, 255);
  SDL_RenderFillRects(video.renderer, bars, 4);
  SDL_RenderCopy(video.renderer, video.texture, nullptr, &at);
  waitrefresh();
  SDL_RenderPresent(video.renderer);
  ++video.flips;
  if (video.fliptrace) {
    char line[48];
    const int n = std::snprintf(line, sizeof line, "amberquillon: flip %llu\n",
                                static_cast<unsigned long long>(video.flips));
    if (write(STDERR_FILENO, line, static_cast<std::size_t>(n)) < 0) video.fliptrace = false;
  }
  if (video.counts && video.flips % refreshrate == 0) {
    char line[128];
    const int n = std::snprintf(line, sizeof line,
                                "amberquillon: counts at %.3f s: %llu flips, %llu missed, %d underruns, "
                                "%llu bytes played\n",
                                static_cast<double>(SDL_GetPerformanceCounter()) /
                                    static_cast<double>(SDL_GetPerformanceFrequency()),
                                static_cast<unsigned long long>(video.flips),
                                static_cast<unsigned long long>(video.missed), sdlunderruns(),
                                static_cast<unsigned long long>(sdlbytesplayed()));
    if (write(STDERR_FILENO, line, static_cast<std::size_t>(n)) < 0) video.counts = false;
  }
}

void destroyall() {
  if (video.texture) SDL_DestroyTexture(video.texture);
  if (video.renderer) SDL_DestroyRenderer(video.renderer);
  if (video.window) SDL_DestroyWindow(video.window);
  video.texture = nullptr;
  video.renderer = nullptr;
  video.window = nullptr;
  video.surfaces = false;
  video.locked = false;
  video.ticking = false;
}

struct primary final : IDirectDrawSurface {
  HRESULT GetAttachedSurface(LPDDSCAPS caps, IDirectDrawSurface** out) override {
    return attachedbackbuffer(caps, out);
  }
  HRESULT GetPixelFormat(LPDDPIXELFORMAT format) override { return pairpixelformat(format); }
  // The buffer on screen, as a flipping primary gives it.
  HRESULT Lock(LPRECT rect, LPDDSURFACEDESC desc, DWORD, HANDLE) override {
    if (rect || !desc) return DDERR_INVALIDPARAMS;
    if (!video.surfaces) return DDERR_SURFACELOST;
    // The final phase never returns to the message loop: look here.
    drainevents();
    if (video.lost || video.quitseen) return DDERR_SURFACELOST;
    if (video.locked) return DDERR_SURFACEBUSY;
    describelockedprimary(desc, pixels[video.front]);
    video.locked = true;
    return DD_OK;
  }
  HRESULT Unlock(LPVOID) override {
    if (!video.locked) return DDERR_NOTLOCKED;
    video.locked = false;
    return DD_OK;
  }
  HRESULT Restore() override {
    drainevents();
    if (!video.surfaces || video.quitseen || !video.focused || video.minimized)
      return DDERR_WRONGMODE;
    video.lost = false;
    return DD_OK;
  }
  HRESULT Flip(IDirectDrawSurface* target, DWORD) override {
    if (target) return DDERR_INVALIDPARAMS;
    if (!video.surfaces || video.lost) return DDERR_SURFACELOST;
    if (video.locked) return DDERR_SURFACEBUSY;
    video.front ^= 1;
    present();
    return DD_OK;
  }
  ULONG Release() override {
    video.surfaces = false;
    video.locked = false;
    return 0;
  }
};

primary frontbuffer;

struct drawobject final : IDirectDraw {
  HRESULT SetCooperativeLevel(HWND window, DWORD flags) override {
    if (window != posixshowwindow()) return DDERR_INVALIDPARAMS;
    if (flags & DDSCL_NORMAL) {
      // The desktop comes back while the sound plays out.
      if (video.window) SDL_HideWindow(video.window);
      return DD_OK;
    }
    if ((flags & (DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN)) != (DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN))
      return DDERR_INVALIDPARAMS;
    if (video.window) return DD_OK;
    Uint32 windowflags = SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_ALLOW_HIGHDPI;
    if (!posixwindowvisible()) windowflags |= SDL_WINDOW_HIDDEN;
    video.window = SDL_CreateWindow(".amberquillon.", SDL_WINDOWPOS_CENTERED,
                                    SDL_WINDOWPOS_CENTERED, screenwidth, screenheight, windowflags);
    if (!video.window) {
      std::fprintf(stderr, "amberquillon: no window: %s\n", SDL_GetError());
      return DDERR_GENERIC;
    }
    video.focused = true;
    video.minimized = false;
    video.lost = false;
    video.pointermoved = true;  // the pointer is over a full-screen window
    return DD_OK;
  }
  HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bpp) override {
    if (width != screenwidth || height != screenheight || bpp != 16) return DDERR_UNSUPPORTED;
    if (!video.window) return DDERR_WRONGMODE;
    if (video.texture) return DD_OK;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    video.renderer = SDL_CreateRenderer(video.window, -1, 0);
    SDL_RendererInfo info;
    if (video.renderer && SDL_GetRendererInfo(video.renderer, &info) == 0 && cpurasterizedgl(info)) {
      SDL_DestroyRenderer(video.renderer);
      // Straight to the window system's own framebuffer, not back to GL.
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      video.renderer = SDL_CreateRenderer(video.window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!video.renderer) {
      std::fprintf(stderr, "amberquillon: no renderer: %s\n", SDL_GetError());
      return DDERR_GENERIC;
    }
    // Vsync against tearing where the hardware has it; the software renderer
    // would only imitate it, and late: the flip keeps its own clock anyway.
    video.widen = SDL_GetRendererInfo(video.renderer, &info) != 0 ||
                  (info.flags & SDL_RENDERER_SOFTWARE) || std::strcmp(info.name, "software") == 0;
    std::snprintf(video.renderername, sizeof video.renderername, "%s",
                  video.widen ? "software" : info.name);
    if (!video.widen) SDL_RenderSetVSync(video.renderer, 1);
    video.texture = SDL_CreateTexture(video.renderer,
                                      video.widen ? SDL_PIXELFORMAT_RGB888 : SDL_PIXELFORMAT_RGB565,
                                      SDL_TEXTUREACCESS_STREAMING, screenwidth, screenheight);
    if (!video.texture) {
      std::fprintf(stderr, "amberquillon: no texture: %s\n", SDL_GetError());
      return DDERR_GENERIC;
    }
    SDL_SetTextureScaleMode(video.texture, SDL_ScaleModeNearest);
    return DD_OK;
  }
  HRESULT CreateSurface(LPDDSURFACEDESC desc, LPDIRECTDRAWSURFACE* out, IUnknown*) override {
    if (!desc || !out) return DDERR_INVALIDPARAMS;
    const DWORD wanted = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    if ((desc->ddsCaps.dwCaps & wanted) != wanted || desc->dwBackBufferCount != 1)
      return DDERR_UNSUPPORTED;
    if (!video.texture) return DDERR_WRONGMODE;
    // What the window went through while it was being made is no loss.
    drainevents();
    video.lost = false;
    std::memset(pixels, 0, sizeof pixels);
    video.front = 0;
    video.surfaces = true;
    video.locked = false;
    video.ticking = false;
    *out = &frontbuffer;
    return DD_OK;
  }
  ULONG Release() override {
    destroyall();
    const char* stats = std::getenv("AQ_AUDIOSTATS");
    if (video.up && stats && *stats == '1')
      std::fprintf(stderr, "amberquillon: video: %llu flips, %llu missed ticks, renderer %s\n",
                   static_cast<unsigned long long>(video.flips),
                   static_cast<unsigned long long>(video.missed), video.renderername);
    if (video.up) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video.up = false;
    return 0;
  }
};

drawobject draw;

}  // namespace

SDL_Rect sdlpicturerect(int w, int h) {
  if (w <= 0 || h <= 0) return {0, 0, 0, 0};
  // The largest 4:3 rectangle that fits.
  int fitw = w, fith = h;
  if (static_cast<long>(w) * screenheight > static_cast<long>(h) * screenwidth)
    fitw = static_cast<int>(static_cast<long>(h) * screenwidth / screenheight);
  else
    fith = static_cast<int>(static_cast<long>(w) * screenheight / screenwidth);
  // A whole multiple keeps every pixel the same size; take it when it loses
  // less than a sixth of the height.
  const int whole = fith / screenheight;
  if (whole >= 1 && whole * screenheight * 6 >= fith * 5) {
    fitw = whole * screenwidth;
    fith = whole * screenheight;
  }
  return {(w - fitw) / 2, (h - fith) / 2, fitw, fith};
}

sdlclock sdlrealclock() {
  return {SDL_GetPerformanceCounter, waitcounter, SDL_GetPerformanceFrequency()};
}

void sdlsetclock(const sdlclock& clock) { nextclock = clock; }

SDL_Window* sdlwindow() { return video.window; }
std::uint64_t sdlflips() { return video.flips; }
std::uint64_t sdlmissedflips() { return video.missed; }

HRESULT WINAPI DirectDrawCreate(GUID* driver, LPDIRECTDRAW* object, IUnknown* outer) {
  if (driver || outer || !object) return DDERR_INVALIDPARAMS;
  if (!video.up) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      std::fprintf(stderr, "amberquillon: no display: %s\n", SDL_GetError());
      return DDERR_NODIRECTDRAWHW;
    }
    // SDL falls back on drivers that show nothing; only a test asks for them.
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    const char* driver = SDL_GetCurrentVideoDriver();
    if ((!asked || !*asked) && driver &&
        (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
      std::fprintf(stderr, "amberquillon: no display (only SDL's %s driver)\n", driver);
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      return DDERR_NODIRECTDRAWHW;
    }
    video.up = true;
    const char* trace = std::getenv("AQ_FLIPTRACE");
    video.fliptrace = trace && *trace == '1';
    const char* counts = std::getenv("AQ_COUNTS");
    video.counts = counts && *counts == '1';
    video.clock = nextclock.now ? nextclock : sdlrealclock();
    video.quitseen = video.closeposted = false;
  }
  *object = &draw;
  return DD_OK;
}

bool nativecreatewindow(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int) {
  // The native window comes with the exclusive mode, so that a missing display
  // is told by DirectDrawCreate, as a machine without DirectX would be.
  return true;
}

void nativepumpevents() {
  drainevents();
  const HWND window = posixshowwindow();
  if (!window) return;
  if (video.quitseen && !video.closeposted) {
    video.closeposted = true;
    PostMessageA(window, WM_CLOSE, 0, 0);
  }
  if (video.pointermoved && video.window) {
    video.pointermoved = false;
    PostMessageA(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), 1);
  }
}

void nativesetcursor(HCURSOR cursor) {
  const bool hide = cursor == nullptr;
  if (hide == video.cursorhidden || !video.up) return;
  SDL_ShowCursor(hide ? SDL_DISABLE : SDL_ENABLE);
  video.cursorhidden = hide;
}

namespace {

// The box's process knows it by this first argument; then come the pid that
// waits for it, the caption and the text.
constexpr char boxargument[] = "--amberquillon-box";

// The program that waits for the box has died, however it died: the box's
// whole group goes, with SDL's own child that draws the box, which would
// otherwise stay on screen.
void ownerdied(int) { kill(0, SIGKILL); }

}  // namespace

int sdlboxmain(int argc, char** argv) {
  if (argc != 5 || std::strcmp(argv[1], boxargument) != 0) return -1;
  std::signal(SIGHUP, ownerdied);
  prctl(PR_SET_PDEATHSIG, SIGHUP);
  // Gone before the line above took hold: no one is left to wait for the box.
  if (getppid() != static_cast<pid_t>(std::atol(argv[2]))) ownerdied(SIGHUP);
  std::signal(SIGINT, SIG_IGN);  // the terminal's signals are the program's to hear
  if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, argv[3], argv[4], nullptr) == 0) return 0;
  std::fprintf(stderr, "amberquillon: no message box: %s\n", SDL_GetError());
  return 1;
}

// The box runs in a process of its own, started afresh from the program's own
// file: a forked copy of this one may hold a lock another thread (the sound's)
// held at the fork, and SDL's X11 box waits on through every signal, so
// Ctrl-C or SIGTERM would go unheard until someone clicks. This thread looks
// out for the quit SDL makes of the signal: the quit takes the box away as
// its button would.
int WINAPI MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) {
  std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
  std::fflush(stderr);
  char owner[16];
  std::snprintf(owner, sizeof owner, "%ld", static_cast<long>(getpid()));
  char name[] = "amberquillon";
  char argument[sizeof boxargument];
  std::memcpy(argument, boxargument, sizeof boxargument);
  char* args[] = {name, argument, owner, const_cast<char*>(caption ? caption : ""),
                  const_cast<char*>(text ? text : ""), nullptr};
  // A group of its own, so that SDL's child in turn goes with it; the
  // signals' dispositions and mask as a fresh program has them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  pid_t box = -1;
  const int failed = posix_spawn(&box, "/proc/self/exe", nullptr, &attributes, args, environ);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    std::fprintf(stderr, "amberquillon: no message box: cannot start its process: %s\n", std::strerror(failed));
    return idok;
  }
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, box, 0));
  const bool events = SDL_WasInit(SDL_INIT_EVENTS) != 0;
  for (;;) {
    // The time-out bounds how long a signal can go unseen (and, with no
    // pidfd, how long a closed box stays unnoticed).
    pollfd closed = {ended, POLLIN, 0};
    poll(&closed, 1, 50);
    const pid_t gone = waitpid(box, nullptr, WNOHANG);
    if (gone == box || (gone < 0 && errno != EINTR)) break;
    if (!events) continue;
    SDL_PumpEvents();
    if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0) {
      kill(-box, SIGTERM);
      while (waitpid(box, nullptr, 0) < 0 && errno == EINTR) {
      }
      break;
    }
  }
  if (ended >= 0) close(ended);
  return idok;
}

void WINAPI Sleep(DWORD milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
