// The show's 640 x 480 x 16 flipping pair as the faces that keep it in
// memory hand it out (the SDL port, the web): what a lock of the primary
// reports, and the back buffer, which exists only as its attachment.
#pragma once

#include "platform/posix/posix.h"

constexpr int pairwidth = 640;
constexpr int pairheight = 480;
constexpr LONG pairpitch = pairwidth * 2;

// Fills desc (its dwSize kept) for a lock of the buffer on screen at pixels.
void describelockedprimary(LPDDSURFACEDESC desc, void* pixels);
// The primary's GetAttachedSurface and GetPixelFormat.
HRESULT attachedbackbuffer(LPDDSCAPS caps, IDirectDrawSurface** out);
HRESULT pairpixelformat(LPDDPIXELFORMAT format);
