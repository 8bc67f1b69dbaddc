// DirectDraw for the faces that keep the show's screen in memory (the SDL
// port, the web, the capture): the object, the 640 x 480 x 16 flipping pair
// and the rules of its calls, the same on each. The face supplies the hooks
// below: whether it has a display, where a flipped picture goes and when it
// shows, and when the screen is lost and back, as an exclusive mode's would be.
#pragma once

#include <cstdint>

#include "platform/posix/posix.h"

constexpr int pairwidth = 640;
constexpr int pairheight = 480;
constexpr LONG pairpitch = pairwidth * 2;

// ---- what each face supplies -----------------------------------------------
// DirectDrawCreate: DD_OK if there is a display to show on.
HRESULT pairopendisplay();
// SetCooperativeLevel: the show's window takes the whole screen for itself,
// or gives the desktop back.
HRESULT pairexclusive();
void pairdesktop();
// SetDisplayMode to 640 x 480 x 16.
HRESULT pairsetmode();
// CreateSurface: DD_OK if the pair can be made now; a made pair is black.
HRESULT pairmake();
// Lock looks here first at what the platform has to tell: true once the
// screen has been lost (it stays lost until a Restore finds it back).
bool pairlost();
// Restore: whether the screen is the show's again.
bool pairback();
// Flip: the buffer just brought to the front, to be shown at the refresh.
void pairshow(const std::uint16_t* front);
// The pair is gone for now: released, or lost at a lock.
void pairgone();
// The DirectDraw object is released: the display goes.
void pairclosedisplay();
