// The web face's screen: the show's 640 x 480 x 16 flipping pair kept in
// memory and shown on the page's canvas, which the page scales sharp with
// black bars. A browser paints at its screen's rate (60, 120, 144 Hz, or not
// at all in a hidden tab), so each flip keeps its own 60 Hz clock and shows
// at the animation frame nearest its tick. A hidden tab or leaving full
// screen loses the surface, as an exclusive mode would. The message box is
// the page's own. Window and queue come from platform/posix/winuser.cpp.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/posix/flippair.h"
#include "platform/web/webface.h"

namespace {

constexpr int screenwidth = pairwidth;
constexpr int screenheight = pairheight;
constexpr double period = 1000.0 / 60.0;
constexpr int idok = 1;

std::uint16_t pixels[2][screenwidth * screenheight];

struct videostate {
  bool surfaces = false;
  int front = 0;
  bool locked = false;
  bool lost = false;
  bool ticking = false;
  double start = 0;  // the time stamp of tick 0
  std::uint64_t tick = 0;
  std::uint64_t displayflips = 0;  // flips of this display
  std::uint32_t seenframe = 0;  // the animation frame a flip last looked at
  double due = 0;
  std::uint32_t flips = 0;
  std::uint32_t missed = 0;
};

videostate video;

// The flip may show at an animation frame once its tick is nearer than the
// next frame could be: within half a period. A lost screen paints nothing.
bool framedue() {
  if (aqscreenlost()) return true;
  const std::uint32_t frame = aqframecount();
  if (frame == video.seenframe) return false;
  video.seenframe = frame;
  if (aqframetime() >= video.due - period / 2) return true;
  aqwantframe();
  return false;
}

// The next tick of the 60 Hz clock, on absolute deadlines; more than a
// period late, the missed ticks are dropped.
// The sound's clock moves on with the flip first, so that the pump's turns
// for it come while this flip waits, before the show draws on.
void waitrefresh() {
  video.seenframe = aqframecount();
  aqwantframe();
  webwaveflip(video.displayflips++);
  const std::uint64_t tick = video.ticking ? video.tick + 1 : 0;
  video.due = video.ticking ? video.start + static_cast<double>(tick) * period : 0;
  webwait(nullptr, framedue, INFINITY);
  const double shown = aqframetime();
  if (!video.ticking) {
    video.ticking = true;
    video.start = shown;
    video.tick = 0;
    return;
  }
  video.tick = tick;
  if (shown > video.due + period) {
    const auto caught = static_cast<std::uint64_t>((shown - video.start) / period);
    video.missed += static_cast<std::uint32_t>(caught - video.tick);
    video.tick = caught;
  }
}

// The page takes the 5-6-5 picture as it is (a GPU texture in that format
// where it can): widening it here would cost a slow device its frame.
void present() {
  waitrefresh();
  ++video.flips;
  aqpresent(pixels[video.front], video.flips, video.missed);
  webwavestart();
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
    // The pump's turns for the last tick come before the next picture, as
    // on a machine fast enough for both.
    webyield();
    // The final phase never returns to the message loop: look here.
    if (aqscreenlost()) video.lost = true;
    if (video.lost) {
      webwavefreerun();
      return DDERR_SURFACELOST;
    }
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
  // Back only if the page has the screen again (visible, and in full screen
  // if it was).
  HRESULT Restore() override {
    if (!video.surfaces || !aqscreenback()) return DDERR_WRONGMODE;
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
    webwavefreerun();
    return 0;
  }
};

primary frontbuffer;

struct drawobject final : IDirectDraw {
  HRESULT SetCooperativeLevel(HWND window, DWORD flags) override {
    if (window != posixshowwindow()) return DDERR_INVALIDPARAMS;
    if (flags & DDSCL_NORMAL) {
      webwavefreerun();
      return DD_OK;
    }
    if ((flags & (DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN)) != (DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN))
      return DDERR_INVALIDPARAMS;
    return DD_OK;
  }
  HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bpp) override {
    if (width != screenwidth || height != screenheight || bpp != 16) return DDERR_UNSUPPORTED;
    return DD_OK;
  }
  HRESULT CreateSurface(LPDDSURFACEDESC desc, LPDIRECTDRAWSURFACE* out, IUnknown*) override {
    if (!desc || !out) return DDERR_INVALIDPARAMS;
    const DWORD wanted = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    if ((desc->ddsCaps.dwCaps & wanted) != wanted || desc->dwBackBufferCount != 1)
      return DDERR_UNSUPPORTED;
    std::memset(pixels, 0, sizeof pixels);
    video.front = 0;
    video.surfaces = true;
    video.locked = false;
    video.lost = false;
    video.ticking = false;
    video.displayflips = 0;
    webwavefollowflips();
    *out = &frontbuffer;
    return DD_OK;
  }
  ULONG Release() override {
    video.surfaces = false;
    webwavefreerun();
    return 0;
  }
};

drawobject draw;

bool boxclosed() { return !aqboxup(); }

}  // namespace

HRESULT WINAPI DirectDrawCreate(GUID* driver, LPDIRECTDRAW* object, IUnknown* outer) {
  if (driver || outer || !object) return DDERR_INVALIDPARAMS;
  *object = &draw;
  return DD_OK;
}

bool nativecreatewindow(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int) { return true; }

void nativepumpevents() {}

void nativesetcursor(HCURSOR cursor) { aqsetcursor(cursor != nullptr); }

int WINAPI MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) {
  std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
  aqboxshow(caption ? caption : "", text ? text : "");
  webwait(nullptr, boxclosed, INFINITY);
  return idok;
}
