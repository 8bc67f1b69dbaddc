// Entry function, window procedure and the handles they own.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

extern HWND demowindow;
extern HANDLE stopevent;
extern HANDLE audiothread;
extern const void* imagebase;

// Raised once each by the show, polled by the audio pump.
extern std::atomic<std::int32_t> musicon;
extern std::atomic<std::int32_t> noiseon;

int demomain(HINSTANCE instance, HINSTANCE previous, LPSTR commandline, int showcommand);
LRESULT CALLBACK demowndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
int percentchance(int percent);

extern const char* const demotitle;       // class name and window title
extern const char* const demoerrortitle;  // title of every failure message
