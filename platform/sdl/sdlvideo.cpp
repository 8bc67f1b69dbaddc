// The SDL2 face's display and window: the flipping pair (flippair.cpp)
// shown full screen on the desktop through a streaming texture, scaled with
// black bars and sharp pixels, each flip on its own 60 Hz clock (refresh.h).
// Focus loss or minimising loses the surface, as an exclusive mode would;
// what lost it is kept, to be said when the show ends (sdlend.cpp).
// The test build (AQ_SDLTESTBUILD) also writes the flips, missed ticks,
// underruns and bytes played every 60 flips, so that a long run can be
// watched as it goes, the figures when the display is released, and every
// event that can end a run with what sent it; and its flips take a scripted
// clock from the tests.
// Depends on SDL2 2.0.18 or later; everything here runs on the main thread.
#include <cstdio>
#include <cstring>
#include <thread>

#include <unistd.h>

#include "platform/posix/flippair.h"
#include "platform/posix/refresh.h"
#include "platform/posix/rgb565.h"
#include "platform/sdl/sdlface.h"

namespace {

// The software renderer scales its own format fast and 5-6-5 very slowly:
// it gets the picture widened to 8 bits per channel.
std::uint32_t widened[pairwidth * pairheight];

struct videostate {
  bool up = false;  // SDL video started by DirectDrawCreate
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  bool widen = false;
  bool focused = true;  // until told otherwise: without a window manager no one says
  bool minimized = false;
  bool lost = false;  // since the pair last looked
  bool quitseen = false;
  bool closeposted = false;
  bool pointermoved = false;
  bool cursorhidden = false;
  sdlclock clock{};
  refreshclock refresh;
  bool closeseen = false;          // the window manager closed the window: SDL's quit follows
  std::uint64_t flips = 0;         // since the process began, across displays
  char renderername[32] = "none";  // the last one made
};

videostate video;
#ifdef AQ_SDLTESTBUILD
sdlclock nextclock{};  // none handed: the real one
#endif

void windowevent(const SDL_WindowEvent& e) {
  if (!video.window || e.windowID != SDL_GetWindowID(video.window)) return;
#ifdef AQ_SDLTESTBUILD
  sdllogwindowevent(e, video.window);
#endif
  switch (e.event) {
    case SDL_WINDOWEVENT_FOCUS_LOST:
      video.focused = false;
      video.lost = true;
      // Minimising takes the focus with it: the minimising is the cause.
      if (!video.minimized) sdlendcause("its window lost the focus");
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      video.focused = true;
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      video.minimized = true;
      video.lost = true;
      sdlendcause("its window was minimised");
      break;
    case SDL_WINDOWEVENT_CLOSE:
      video.closeseen = true;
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
        if (!video.quitseen)
          sdlquitcause(video.closeseen ? "its window was closed" : "it was asked to quit");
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
#ifdef AQ_SDLTESTBUILD
    if (e.type != SDL_WINDOWEVENT) sdllogevent(e);
#endif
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

// The first flip of a display starts its clock and waits a whole period.
void waitrefresh() {
  const Uint64 now = video.clock.now();
  if (!video.refresh.running()) video.refresh.start(now, video.clock.frequency);
  video.refresh.advance(now);
  video.clock.waituntil(video.refresh.deadline());
}

void present(const std::uint16_t* front) {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(video.renderer, &w, &h);
  const SDL_Rect at = sdlpicturerect(w, h);
  if (video.widen) {
    for (int i = 0; i < pairwidth * pairheight; ++i) {
      const rgb8 c = widen565(front[i]);
      widened[i] = c.r << 16 | c.g << 8 | c.b;
    }
    SDL_UpdateTexture(video.texture, nullptr, widened, pairwidth * 4);
  } else {
    SDL_UpdateTexture(video.texture, nullptr, front, pairpitch);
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
#ifdef AQ_SDLTESTBUILD
  if (video.flips % refreshclock::rate == 0) {
    char line[128];
    const int n =
        std::snprintf(line, sizeof line,
                      "amberquillon: counts at %.3f s: %llu flips, %llu missed, %d underruns, "
                      "%llu bytes played\n",
                      static_cast<double>(SDL_GetPerformanceCounter()) /
                          static_cast<double>(SDL_GetPerformanceFrequency()),
                      static_cast<unsigned long long>(video.flips),
                      static_cast<unsigned long long>(video.refresh.missed()), sdlunderruns(),
                      static_cast<unsigned long long>(sdlbytesplayed()));
    if (write(STDERR_FILENO, line, static_cast<std::size_t>(n)) < 0) return;
  }
#endif
}

void destroyall() {
  if (video.texture) SDL_DestroyTexture(video.texture);
  if (video.renderer) SDL_DestroyRenderer(video.renderer);
  if (video.window) SDL_DestroyWindow(video.window);
  video.texture = nullptr;
  video.renderer = nullptr;
  video.window = nullptr;
  video.refresh.stop();
}

}  // namespace

// ---- the flipping pair's display -------------------------------------------

HRESULT faceopendisplay() {
  if (video.up) return DD_OK;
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
#ifdef AQ_SDLTESTBUILD
  video.clock = nextclock.now ? nextclock : sdlrealclock();
#else
  video.clock = sdlrealclock();
#endif
  video.quitseen = video.closeposted = video.closeseen = false;
  return DD_OK;
}

HRESULT faceexclusive() {
  if (video.window) return DD_OK;
  Uint32 windowflags = SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_ALLOW_HIGHDPI;
  if (!posixwindowvisible()) windowflags |= SDL_WINDOW_HIDDEN;
  video.window = SDL_CreateWindow(".amberquillon.", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  pairwidth, pairheight, windowflags);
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

// The desktop comes back while the sound plays out.
void facedesktop() {
  if (video.window) SDL_HideWindow(video.window);
}

HRESULT facesetmode() {
  if (!video.window) return DDERR_WRONGMODE;
  if (video.texture) return DD_OK;
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  video.renderer = SDL_CreateRenderer(video.window, -1, 0);
  SDL_RendererInfo info;
  if (video.renderer && SDL_GetRendererInfo(video.renderer, &info) == 0 && cpurasterizedgl(info)) {
    SDL_DestroyRenderer(video.renderer);
    // On X11 straight to the window system's own framebuffer, not back to
    // GL. Wayland has none: there SDL shows the software renderer's surface
    // through GL, one plain copy a flip, and SDL decides that once for good.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::strcmp(driver, "x11") == 0)
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    video.renderer = SDL_CreateRenderer(video.window, -1, SDL_RENDERER_SOFTWARE);
    if (!video.renderer) video.renderer = SDL_CreateRenderer(video.window, -1, 0);
  }
  // Whatever SDL's first choice could not start, its software renderer
  // still draws into the window's own surface.
  if (!video.renderer) video.renderer = SDL_CreateRenderer(video.window, -1, SDL_RENDERER_SOFTWARE);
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
                                    SDL_TEXTUREACCESS_STREAMING, pairwidth, pairheight);
  if (!video.texture) {
    std::fprintf(stderr, "amberquillon: no texture: %s\n", SDL_GetError());
    return DDERR_GENERIC;
  }
  SDL_SetTextureScaleMode(video.texture, SDL_ScaleModeNearest);
  return DD_OK;
}

HRESULT facemakepair() {
  if (!video.texture) return DDERR_WRONGMODE;
  // What the window went through while it was being made is no loss.
  drainevents();
  video.lost = false;
  video.refresh.stop();
  return DD_OK;
}

bool facelost() {
  drainevents();
  const bool lost = video.lost || video.quitseen;
  video.lost = false;
  return lost;
}

bool faceback() {
  drainevents();
  if (video.quitseen || !video.focused || video.minimized) return false;
  video.lost = false;
  sdlendcause("");
  return true;
}

void faceshow(const std::uint16_t* front) { present(front); }

void facegone() {}

void faceclosedisplay() {
  destroyall();
#ifdef AQ_SDLTESTBUILD
  if (video.up)
    std::fprintf(stderr, "amberquillon: video: %llu flips, %llu missed ticks, renderer %s\n",
                 static_cast<unsigned long long>(video.flips),
                 static_cast<unsigned long long>(video.refresh.missed()), video.renderername);
#endif
  if (video.up) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  video.up = false;
}

SDL_Rect sdlpicturerect(int w, int h) {
  if (w <= 0 || h <= 0) return {0, 0, 0, 0};
  // The largest 4:3 rectangle that fits.
  int fitw = w, fith = h;
  if (static_cast<long>(w) * pairheight > static_cast<long>(h) * pairwidth)
    fitw = static_cast<int>(static_cast<long>(h) * pairwidth / pairheight);
  else
    fith = static_cast<int>(static_cast<long>(w) * pairheight / pairwidth);
  // A whole multiple keeps every pixel the same size; take it when it loses
  // less than a sixth of the height.
  const int whole = fith / pairheight;
  if (whole >= 1 && whole * pairheight * 6 >= fith * 5) {
    fitw = whole * pairwidth;
    fith = whole * pairheight;
  }
  return {(w - fitw) / 2, (h - fith) / 2, fitw, fith};
}

sdlclock sdlrealclock() {
  return {SDL_GetPerformanceCounter, waitcounter, SDL_GetPerformanceFrequency()};
}

#ifdef AQ_SDLTESTBUILD
void sdlsetclock(const sdlclock& clock) { nextclock = clock; }
std::uint64_t sdlflips() { return video.flips; }
std::uint64_t sdlmissedflips() { return video.refresh.missed(); }
SDL_Window* sdlwindow() { return video.window; }
#endif

bool facecreatewindow(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int) {
  // The native window comes with the exclusive mode, so that a missing display
  // is told by DirectDrawCreate, as a machine without DirectX would be.
  return true;
}

void facepumpevents() {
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

void facesetcursor(HCURSOR cursor) {
  const bool hide = cursor == nullptr;
  if (hide == video.cursorhidden || !video.up) return;
  SDL_ShowCursor(hide ? SDL_DISABLE : SDL_ENABLE);
  video.cursorhidden = hide;
}
