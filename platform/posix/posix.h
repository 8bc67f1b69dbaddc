// Services shared by the faces that are not Windows: USER32's window and
// message queue, KERNEL32's event and thread, and the ELF image for the dump.
// What a face supplies for them is in facehooks.h.
#pragma once

#include "platform/platform.h"
#include "platform/posix/facehooks.h"
// The window the show created, or none.
HWND posixshowwindow();
// Whether the window has been shown with ShowWindow.
bool posixwindowvisible();
// Forgets every class, the window and the queue (for tests that rerun the show).
void posixresetuser();

// Told of every WaitForSingleObject as it begins, on the waiting thread: the
// capture face's clock learns from it that the show has begun to wait for
// its audio thread; the sound's tests step the pump with it.
extern void (*posixwaitobserver)(HANDLE object, DWORD milliseconds);
// Set by the capture face, whose clock is virtual: a wait with a time-out
// then takes no real time, ending at once unless its object is signalled.
extern bool posixvirtualclock;
