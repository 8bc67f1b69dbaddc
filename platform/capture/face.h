// What the capture's main needs of its face: start the virtual machine, be
// told of every frame and every byte of sound, and end it early on failure.
#pragma once

#include <cstddef>
#include <cstdint>

class capturesink {
 public:
  // The screen after the flip that ended show frame index (640 x 480 RGB565).
  virtual void frame(std::int32_t index, const std::uint16_t* pixels) = 0;
  // The next bytes the wave device plays, in order, 16-bit stereo at 44100 Hz.
  virtual void sound(const unsigned char* bytes, std::size_t length) = 0;
  // The capture cannot go on and the process ends next, on no one's stack
  // that could clean up: take every temporary file away now.
  virtual void abandon() = 0;

 protected:
  ~capturesink() = default;
};

// frames: how many flips the display takes before it is lost for good, or
// -1 for 2 s after the show stops returning to its message loop.
void capturestart(int fps, std::int32_t frames, capturesink& sink);
// Loses the display at the next lock, so the show shuts down as it would.
void capturestop();
std::int32_t capturedframes();
// Frames the capture will take; an estimate until the show's last phase begins.
std::int32_t capturetotal();
// Whether the show put up a message box (it then did not run).
bool captureboxshown();
