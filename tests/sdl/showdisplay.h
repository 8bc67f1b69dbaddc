// The show's window, display and sound format as its start-up makes them,
// through the core's own set-up: for the SDL face's tests and benchmarks.
#pragma once

#include "platform/posix/posix.h"
#include "show/demo.h"
#include "show/display.h"

// What initdisplay gives: 1 once the display is ready.
inline int startshowdisplay() {
  static WNDCLASSA wc = {0,       demowndproc, 0,       0,       nullptr,
                         nullptr, nullptr,     nullptr, nullptr, demotitle};
  RegisterClassA(&wc);
  demowindow = CreateWindowExA(WS_EX_TOPMOST, demotitle, demotitle, WS_POPUP, 0, 0, 640, 480,
                               nullptr, nullptr, nullptr, nullptr);
  if (!demowindow) return 0;
  ShowWindow(demowindow, SW_SHOW);
  return initdisplay(demowindow);
}

// The show's PCM: 44100 Hz, 16-bit stereo.
inline WAVEFORMATEX showwaveformat() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = 44100;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = 176400;
  return f;
}
