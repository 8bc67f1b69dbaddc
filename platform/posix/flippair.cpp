/*
 * Answers the DirectDraw questions about an in-memory flipping pair: what a lock of the primary
 * describes, which pixel format both surfaces have, and which surface is attached as back buffer.
 * That back buffer is one static object handed to every caller; it holds no pixels, so locking or
 * flipping it is refused and releasing it frees nothing. The caller supplies the pixel memory with
 * each lock.
 */
#include "platform/posix/flippair.h"

#include <cstring>

namespace {

// The show asks the back buffer for nothing but its format: it draws on the
// primary's lock and flips.
struct backbuffer final : IDirectDrawSurface {
  HRESULT GetAttachedSurface(LPDDSCAPS, IDirectDrawSurface**) override { return DDERR_UNSUPPORTED; }
  HRESULT GetPixelFormat(LPDDPIXELFORMAT format) override { return pairpixelformat(format); }
  HRESULT Lock(LPRECT, LPDDSURFACEDESC, DWORD, HANDLE) override { return DDERR_UNSUPPORTED; }
  HRESULT Unlock(LPVOID) override { return DDERR_NOTLOCKED; }
  HRESULT Restore() override { return DD_OK; }
  HRESULT Flip(IDirectDrawSurface*, DWORD) override { return DDERR_UNSUPPORTED; }
  ULONG Release() override { return 0; }
};

backbuffer back;

}  // namespace

void describelockedprimary(LPDDSURFACEDESC desc, void* pixels) {
  // Saved first, because the memset below wipes the whole structure, the caller's dwSize included.
  const DWORD size = desc->dwSize;
  std::memset(desc, 0, sizeof *desc);
  desc->dwSize = size;
  desc->dwFlags = DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_LPSURFACE | DDSD_PIXELFORMAT;
  desc->dwWidth = pairwidth;
  desc->dwHeight = pairheight;
  desc->lPitch = pairpitch;
  desc->lpSurface = pixels;
  desc->ddpfPixelFormat.dwSize = sizeof desc->ddpfPixelFormat;
  fillrgb565(&desc->ddpfPixelFormat);
  desc->ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_FRONTBUFFER;
}

HRESULT attachedbackbuffer(LPDDSCAPS caps, IDirectDrawSurface** out) {
  // The back buffer bit must be among the requested caps; other bits beside it are ignored.
  if (!caps || !out || !(caps->dwCaps & DDSCAPS_BACKBUFFER)) return DDERR_INVALIDPARAMS;
  *out = &back;
  return DD_OK;
}

HRESULT pairpixelformat(LPDDPIXELFORMAT format) {
  if (!format) return DDERR_INVALIDPARAMS;
  fillrgb565(format);
  return DD_OK;
}
