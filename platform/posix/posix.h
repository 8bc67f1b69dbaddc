// Services shared by the faces that are not Windows: USER32's window and
// message queue, KERNEL32's event and thread, and the ELF image for the dump.
// A face that uses winuser.cpp supplies the two hooks below.
#pragma once

#include "platform/platform.h"

// Whether the face can make the show's window (it has been asked for it).
bool nativecreatewindow(DWORD exstyle, LPCSTR classname, LPCSTR title, DWORD style, int x, int y,
                        int width, int height);
// Pulls the face's native events into the message queue (PostMessageA).
void nativepumpevents();
// Shows or hides the face's mouse pointer over the show's window.
void nativesetcursor(HCURSOR cursor);
// The window the show created, or none.
HWND posixshowwindow();
// Whether the window has been shown with ShowWindow.
bool posixwindowvisible();
// Forgets every class, the window and the queue (for tests that rerun the show).
void posixresetuser();

// Called as every WaitForSingleObject begins; none unless a test sets one.
extern void (*posixwaithook)(HANDLE object, DWORD milliseconds);
// While set, CreateEventA fails, as when the system has no handles left.
extern bool posixnoevents;
// A face whose clock is virtual sets this: a wait with a time-out then takes
// no real time, ending at once unless its object is already signalled.
extern bool posixinstanttimeouts;
