// The screen's 5-6-5 pixels in the forms the outputs take: RGB8 for PNG,
// BGR0 for the lossless video, YUV 4:2:0 for the H.264 one. Every channel
// widens by bit replication, so each form maps back to the same screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

constexpr int framewidth = 640;
constexpr int frameheight = 480;
constexpr std::size_t rgbframebytes = framewidth * frameheight * 3;
constexpr std::size_t bgr0framebytes = framewidth * frameheight * 4;
constexpr std::size_t yuvframebytes = framewidth * frameheight * 3 / 2;

// RGB565 to RGB8, so r >> 3, g >> 2, b >> 3 give it back.
void rgbfrom565(const std::uint16_t* pixels, unsigned char* rgb);
// RGB565 to bytes B, G, R, 0 per pixel.
void bgr0from565(const std::uint16_t* pixels, unsigned char* bgr0);

// Planar YUV 4:2:0 with BT.601 limited-range values, as ffmpeg's scaler
// makes it from the RGB8 frame (its bicubic filter down the chroma rows,
// pairs averaged across): the same luma, chroma at most one step apart,
// so an encoder sees the frame a player compares it with. Converts only
// the rows that changed since the frame before: most of the show is still.
class yuvconverter {
 public:
  yuvconverter();
  ~yuvconverter();
  // Makes the tables and buffers; false when out of memory.
  bool start();
  // The frame's Y, U and V planes, yuvframebytes in all, valid until the next call.
  const unsigned char* convert(const std::uint16_t* pixels);

 private:
  struct state;
  std::unique_ptr<state> s;
};
