// Everything a face that is not Windows supplies, in one list: the shared
// emulation in platform/posix calls these and nothing else of the face.
// platform/null/nullface.cpp answers each in a line or two: copy it to start
// a face. Beside these a face links a kernel (kobjects.h: kernel.cpp on POSIX
// threads) and the program's own image for the dump (elfimage.cpp).
#pragma once

#include <cstdint>

#include "platform/platform.h"

// ---- the window (winuser.cpp) ----------------------------------------------
// CreateWindowExA: whether the face can make the show's window.
bool facecreatewindow(DWORD exstyle, LPCSTR classname, LPCSTR title, DWORD style, int x, int y,
                      int width, int height);
// Pulls the face's native events into the message queue (PostMessageA). The
// show calls it only from its message loop, never from its last phase.
void facepumpevents();
// SetCursor: shows (a cursor) or hides (none) the pointer over the window.
void facesetcursor(HCURSOR cursor);

// ---- the display (flippair.cpp) --------------------------------------------
// DirectDrawCreate: DD_OK if there is a display to show on.
HRESULT faceopendisplay();
// SetCooperativeLevel: the show's window takes the whole screen for itself,
// or gives the desktop back.
HRESULT faceexclusive();
void facedesktop();
// SetDisplayMode to 640 x 480 x 16.
HRESULT facesetmode();
// CreateSurface: DD_OK if the pair can be made now; a made pair is black.
HRESULT facemakepair();
// Lock looks here first at what the platform has to tell: true once the
// screen has been lost (it stays lost until a Restore finds it back).
bool facelost();
// Restore: whether the screen is the show's again.
bool faceback();
// Flip: the buffer just brought to the front, to be shown at the refresh.
void faceshow(const std::uint16_t* front);
// The pair is gone for now: released, or lost at a lock.
void facegone();
// The DirectDraw object is released: the display goes.
void faceclosedisplay();

// ---- the wave device (wavequeue.h has the queue and the header's flags) ----
// waveOut*, past the handle's type: the same arguments and results.
MMRESULT facewaveopen(LPHWAVEOUT device, UINT id, LPCWAVEFORMATEX format, DWORD_PTR callback,
                      DWORD_PTR instance, DWORD flags);
MMRESULT facewaveprepare(HWAVEOUT device, LPWAVEHDR header, UINT size);
MMRESULT facewaveunprepare(HWAVEOUT device, LPWAVEHDR header, UINT size);
MMRESULT facewavewrite(HWAVEOUT device, LPWAVEHDR header, UINT size);
MMRESULT facewavereset(HWAVEOUT device);
MMRESULT facewaveclose(HWAVEOUT device);
// Sleep: the show sleeps only while it waits for its wave blocks, on the
// audio thread, and for the last ones as it ends.
void facesleep(DWORD milliseconds);

// ---- the message box -------------------------------------------------------
// MessageBoxA with MB_OK: shown until it is answered; IDOK.
int facemessagebox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
