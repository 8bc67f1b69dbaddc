#include "show/display.h"

#include <bit>
#include <cstring>

#include "assets/assets.h"
#include "show/demo.h"

LPDIRECTDRAW ddobject = nullptr;
LPDIRECTDRAWSURFACE primarysurface = nullptr;
LPDIRECTDRAWSURFACE backsurface = nullptr;
std::uint16_t grayramp[256];

namespace {

// Eight pixels in one vector register where the target has them.
typedef std::uint16_t eight __attribute__((vector_size(16)));

// The show's own pictures at full brightness, drawn once with the ramp:
// from the progress phase on, the banner and the resting logo are drawn so
// every frame, and copying ready rows is as fast as drawing can be. They
// hold while the ramp is the one they were drawn with.
struct litpicture {
  const unsigned char* picture;
  std::int32_t width;
  std::int32_t height;
  std::int32_t at;  // first pixel in litpixels
};

constexpr litpicture litpictures[] = {{bannerpic, 640, 90, 0}, {logopic, 80, 80, 640 * 90}};
std::uint16_t litpixels[640 * 90 + 80 * 80];
std::uint16_t litramp[256];  // the ramp they were drawn with (all black before the first)

void drawgray(std::uint16_t* surface, const unsigned char* picture, std::int32_t x, std::int32_t y,
              std::int32_t width, std::int32_t height, std::int32_t pitch, std::int32_t brightness,
              std::int32_t shift);

int fail(const char* message) {
  releasedisplay();
  MessageBoxA(nullptr, message, demoerrortitle, MB_OK);
  return 0;
}

struct channel {
  int shift;
  int width;
};

// A zero mask contributes nothing; a mask wider than 8 bits takes j in its
// top 8 bits, so the ramp still runs from black to the channel's full value.
channel channelof(DWORD mask) {
  if (mask == 0) return {0, 0};
  int low = 0;
  while (!(mask & (1u << low))) ++low;
  int high = 31;
  while (!(mask & (1u << high))) --high;
  int width = high - low + 1;
  if (width > 8) return {low + width - 8, 8};
  return {low, width};
}

}  // namespace

int initdisplay(HWND window) {
  if (DirectDrawCreate(nullptr, &ddobject, nullptr) != DD_OK) {
    ddobject = nullptr;  // never release what was not handed out
    return fail("Sorry, you need DirectX 5.0 or higher.");
  }
  DDSURFACEDESC desc;
  std::memset(&desc, 0, sizeof desc);
  // The structure's own size: 108 bytes on 32-bit builds, more on 64-bit ones.
  desc.dwSize = sizeof desc;
  desc.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
  desc.dwBackBufferCount = 1;
  desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
  DDSCAPS backcaps = {DDSCAPS_BACKBUFFER};
  const char* const broken = "Sorry, something in your system seems pretty fucked up.";
  if (ddobject->SetCooperativeLevel(window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN) != DD_OK)
    return fail(broken);
  if (ddobject->SetDisplayMode(640, 480, 16) != DD_OK) return fail(broken);
  if (ddobject->CreateSurface(&desc, &primarysurface, nullptr) != DD_OK) {
    primarysurface = nullptr;
    return fail(broken);
  }
  if (primarysurface->GetAttachedSurface(&backcaps, &backsurface) != DD_OK) return fail(broken);
  return 1;
}

void releasedisplay() {
  if (primarysurface) primarysurface->Release();
  primarysurface = nullptr;
  if (ddobject) ddobject->Release();
  ddobject = nullptr;
}

void buildgrayramp() {
  DDPIXELFORMAT format;
  std::memset(&format, 0, sizeof format);
  format.dwSize = sizeof format;
  primarysurface->GetPixelFormat(&format);
  const channel red = channelof(format.dwRBitMask);
  const channel green = channelof(format.dwGBitMask);
  const channel blue = channelof(format.dwBBitMask);
  auto term = [](int j, channel c) { return c.width ? (j >> (8 - c.width)) << c.shift : 0; };
  for (int j = 0; j < 256; ++j)
    grayramp[j] = static_cast<std::uint16_t>(term(j, red) | term(j, green) | term(j, blue));
  for (const litpicture& p : litpictures)
    drawgray(litpixels + p.at, p.picture, 0, 0, p.width, p.height, p.width * 2, 256, 0);
  std::memcpy(litramp, grayramp, sizeof litramp);
}

void blitgray(std::uint16_t* surface, const unsigned char* picture, std::int32_t x, std::int32_t y,
              std::int32_t width, std::int32_t height, std::int32_t pitch, std::int32_t brightness,
              std::int32_t shift) {
  if (shift == 0 && brightness == 256 && std::memcmp(litramp, grayramp, sizeof litramp) == 0) {
    for (const litpicture& p : litpictures) {
      if (p.picture != picture || p.width != width || p.height != height) continue;
      const std::int32_t w = x + width <= 640 ? width : 640 - x;
      if (w <= 0) return;
      std::uint16_t* row = surface + y * (pitch / 2) + x;
      for (std::int32_t r = 0; r < height; ++r, row += pitch / 2)
        std::memcpy(row, litpixels + p.at + r * width, static_cast<std::size_t>(w) * 2);
      return;
    }
  }
  drawgray(surface, picture, x, y, width, height, pitch, brightness, shift);
}

namespace {

void drawgray(std::uint16_t* surface, const unsigned char* picture, std::int32_t x, std::int32_t y,
              std::int32_t width, std::int32_t height, std::int32_t pitch, std::int32_t brightness,
              std::int32_t shift) {
  const std::int32_t w = x + width <= 640 ? width : 640 - x;
  if (w <= 0 || height <= 0) return;
  const std::int32_t stride = pitch / 2;
  std::uint16_t* row = surface + y * stride + x;
  if (shift == 0) {
    // One brightness for the whole picture: fold it into a local ramp.
    std::uint16_t lit[256];
    for (int p = 0; p < 256; ++p) lit[p] = grayramp[(p * brightness) >> 8];
    for (std::int32_t r = 0; r < height; ++r, row += stride, picture += width) {
      std::int32_t c = 0;
      // Eight pixels a step, loaded and stored whole; the show's pictures are
      // mostly runs (black, the white rules), which need one lookup a step.
      while (c + 8 <= w) {
        std::uint64_t bytes;
        std::memcpy(&bytes, picture + c, 8);
        // Eight equal bytes are equal to themselves turned by one byte.
        if (bytes == std::rotr(bytes, 8)) {
          const std::uint64_t run = bytes;
          const std::uint16_t value = lit[bytes & 0xFF];
          const eight fill = {value, value, value, value, value, value, value, value};
          std::memcpy(row + c, &fill, 16);
          c += 8;
          // Along a run, sixteen pixels a step.
          for (; c + 16 <= w; c += 16) {
            std::uint64_t next[2];
            std::memcpy(next, picture + c, 16);
            if (next[0] != run || next[1] != run) break;
            std::memcpy(row + c, &fill, 16);
            std::memcpy(row + c + 8, &fill, 16);
          }
          continue;
        }
        // A lookup per pixel, each inserted straight into the register.
        const unsigned char* p = picture + c;
        const eight mixed = {lit[p[0]], lit[p[1]], lit[p[2]], lit[p[3]],
                             lit[p[4]], lit[p[5]], lit[p[6]], lit[p[7]]};
        std::memcpy(row + c, &mixed, 16);
        c += 8;
      }
      for (; c < w; ++c) row[c] = lit[picture[c]];
    }
    return;
  }
  const std::int32_t keep = 256 - shift;
  for (std::int32_t r = 0; r < height; ++r, row += stride, picture += width) {
    row[0] = grayramp[(picture[0] * keep * brightness) >> 16];
    for (std::int32_t c = 1; c < w; ++c)
      row[c] = grayramp[((shift * picture[c - 1] + keep * picture[c]) * brightness) >> 16];
  }
}

}  // namespace
