/*
 * Emulates the show's DirectDraw subset with two 16-bit buffers in memory. DirectDrawCreate hands
 * out the draw object, whose CreateSurface clears the buffers and hands out the primary; each
 * frame is then a Lock, an Unlock and a Flip, which passes the new front buffer to the face. The
 * objects are static and keep no reference counts, so one Release ends the pair however often it
 * was handed out. They share the pair state, which no mutex guards.
 */
#include "platform/posix/flippair.h"

#include <cstring>

#include "platform/posix/rgb565.h"

namespace {

std::uint16_t pixels[2][pairwidth * pairheight];

struct pairstate {
  bool made = false;  // the pair exists
  int front = 0;      // the buffer on screen
  bool locked = false;
  // Set by a lock and cleared by Restore or a new CreateSurface; until then both Lock and Flip
  // fail.
  bool lost = false;
};

pairstate pair;

HRESULT pixelformat(LPDDPIXELFORMAT format) {
  if (!format) return DDERR_INVALIDPARAMS;
  fillrgb565(format);
  return DD_OK;
}

// The show asks the back buffer for nothing but its format: it draws on the
// primary's lock and flips.
struct backbuffer final : IDirectDrawSurface {
  HRESULT GetAttachedSurface(LPDDSCAPS, IDirectDrawSurface**) override { return DDERR_UNSUPPORTED; }
  HRESULT GetPixelFormat(LPDDPIXELFORMAT format) override { return pixelformat(format); }
  HRESULT Lock(LPRECT, LPDDSURFACEDESC, DWORD, HANDLE) override { return DDERR_UNSUPPORTED; }
  HRESULT Unlock(LPVOID) override { return DDERR_NOTLOCKED; }
  HRESULT Restore() override { return DD_OK; }
  HRESULT Flip(IDirectDrawSurface*, DWORD) override { return DDERR_UNSUPPORTED; }
  ULONG Release() override { return 0; }
};

backbuffer back;

struct primary final : IDirectDrawSurface {
  HRESULT GetAttachedSurface(LPDDSCAPS caps, IDirectDrawSurface** out) override {
    if (!caps || !out || !(caps->dwCaps & DDSCAPS_BACKBUFFER)) return DDERR_INVALIDPARAMS;
    *out = &back;
    return DD_OK;
  }
  HRESULT GetPixelFormat(LPDDPIXELFORMAT format) override { return pixelformat(format); }
  // The buffer on screen, as a flipping primary gives it. The show's last
  // phase never returns to its message loop, so the loss is looked for here.
  HRESULT Lock(LPRECT rect, LPDDSURFACEDESC desc, DWORD, HANDLE) override {
    if (rect || !desc) return DDERR_INVALIDPARAMS;
    if (!pair.made) return DDERR_SURFACELOST;
    // Asked at every lock of a made pair, even one already lost, and a false answer never clears
    // the loss. The null face counts on these calls to notice the last phase.
    if (facelost()) pair.lost = true;
    if (pair.lost) {
      // Runs again at each lock while the loss lasts, so the hook must bear repeated calls.
      facegone();
      return DDERR_SURFACELOST;
    }
    if (pair.locked) return DDERR_SURFACEBUSY;
    // The caller's dwSize survives the clearing, but the whole structure is cleared whatever it
    // says, so desc must point to a full one.
    const DWORD size = desc->dwSize;
    std::memset(desc, 0, sizeof *desc);
    desc->dwSize = size;
    desc->dwFlags = DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_LPSURFACE | DDSD_PIXELFORMAT;
    desc->dwWidth = pairwidth;
    desc->dwHeight = pairheight;
    desc->lPitch = pairpitch;
    desc->lpSurface = pixels[pair.front];
    desc->ddpfPixelFormat.dwSize = sizeof desc->ddpfPixelFormat;
    fillrgb565(&desc->ddpfPixelFormat);
    desc->ddsCaps.dwCaps =
        DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_FRONTBUFFER;
    pair.locked = true;
    return DD_OK;
  }
  HRESULT Unlock(LPVOID) override {
    if (!pair.locked) return DDERR_NOTLOCKED;
    pair.locked = false;
    return DD_OK;
  }
  HRESULT Restore() override {
    if (!pair.made || !faceback()) return DDERR_WRONGMODE;
    pair.lost = false;
    return DD_OK;
  }
  HRESULT Flip(IDirectDrawSurface* target, DWORD) override {
    if (target) return DDERR_INVALIDPARAMS;
    if (!pair.made || pair.lost) return DDERR_SURFACELOST;
    if (pair.locked) return DDERR_SURFACEBUSY;
    // With front 0, drawing goes to buffer 0 and this flip shows buffer 1; the next flip brings
    // buffer 0 back with that drawing. Nothing is copied or cleared between.
    pair.front ^= 1;
    faceshow(pixels[pair.front]);
    return DD_OK;
  }
  ULONG Release() override {
    pair.made = false;
    pair.locked = false;
    facegone();
    return 0;
  }
};

primary frontbuffer;

struct drawobject final : IDirectDraw {
  HRESULT SetCooperativeLevel(HWND window, DWORD flags) override {
    if (window != posixshowwindow()) return DDERR_INVALIDPARAMS;
    if (flags & DDSCL_NORMAL) {
      facedesktop();
      return DD_OK;
    }
    // Both bits are required: exclusive without fullscreen is refused.
    if ((flags & (DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN)) != (DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN))
      return DDERR_INVALIDPARAMS;
    return faceexclusive();
  }
  HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bpp) override {
    if (width != pairwidth || height != pairheight || bpp != 16) return DDERR_UNSUPPORTED;
    return facesetmode();
  }
  HRESULT CreateSurface(LPDDSURFACEDESC desc, LPDIRECTDRAWSURFACE* out, IUnknown*) override {
    if (!desc || !out) return DDERR_INVALIDPARAMS;
    const DWORD wanted = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    if ((desc->ddsCaps.dwCaps & wanted) != wanted || desc->dwBackBufferCount != 1)
      return DDERR_UNSUPPORTED;
    // The face is asked before anything changes, so a refusal leaves an existing pair and its
    // pixels as they were.
    const HRESULT result = facemakepair();
    if (result != DD_OK) return result;
    std::memset(pixels, 0, sizeof pixels);
    pair = {true, 0, false, false};
    *out = &frontbuffer;
    return DD_OK;
  }
  ULONG Release() override {
    pair.made = false;
    pair.locked = false;
    faceclosedisplay();
    return 0;
  }
};

drawobject draw;

}  // namespace

HRESULT WINAPI DirectDrawCreate(GUID* driver, LPDIRECTDRAW* object, IUnknown* outer) {
  if (driver || outer || !object) return DDERR_INVALIDPARAMS;
  const HRESULT result = faceopendisplay();
  if (result != DD_OK) return result;
  *object = &draw;
  return DD_OK;
}
