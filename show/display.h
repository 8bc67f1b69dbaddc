// The exclusive 640 x 480 x 16 display, its gray ramp and the gray blitter.
#pragma once

#include <cstdint>

#include "platform/platform.h"

extern LPDIRECTDRAW ddobject;
extern LPDIRECTDRAWSURFACE primarysurface;
extern LPDIRECTDRAWSURFACE backsurface;
extern std::uint16_t grayramp[256];

int initdisplay(HWND window);
void releasedisplay();
void buildgrayramp();
void blitgray(std::uint16_t* surface, const unsigned char* picture, std::int32_t x, std::int32_t y,
              std::int32_t width, std::int32_t height, std::int32_t pitch, std::int32_t brightness,
              std::int32_t shift);
