// The 5-6-5 pixels of the screens the faces keep in memory (the SDL port,
// the web, the capture): their DirectDraw format, and each pixel widened to
// 8 bits a channel the one way every face's output must agree on.
#pragma once

#include "platform/platform.h"

inline void fillrgb565(LPDDPIXELFORMAT format) {
  format->dwFlags = DDPF_RGB;
  format->dwFourCC = 0;
  format->dwRGBBitCount = 16;
  format->dwRBitMask = 0xF800;
  format->dwGBitMask = 0x07E0;
  format->dwBBitMask = 0x001F;
  format->dwRGBAlphaBitMask = 0;
}

struct rgb8 {
  unsigned r, g, b;
};

// By repeating each field's top bits: 0 and a field's maximum become 0 and
// 255, and r >> 3, g >> 2, b >> 3 give the fields back.
constexpr rgb8 widen565(unsigned v) {
  const unsigned r = v >> 11;
  const unsigned g = (v >> 5) & 63;
  const unsigned b = v & 31;
  return {r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2};
}
