// The screen's 5-6-5 pixels in the forms the outputs take: RGB8 for PNG,
// BGR0 for the lossless video, YUV 4:2:0 or 4:4:4 for the H.264 one. Every
// channel widens by bit replication, so each form maps back to the same
// screen. Upscaled forms repeat each pixel N x N, nearest neighbour, in a
// frame with black bars: pixel art stays sharp, and at an even scale every
// 2 x 2 block that 4:2:0 shares is one pixel's colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

constexpr int framewidth = 640;
constexpr int frameheight = 480;
constexpr std::size_t rgbframebytes = framewidth * frameheight * 3;
constexpr std::size_t bgr0framebytes = framewidth * frameheight * 4;
constexpr std::size_t yuvframebytes = framewidth * frameheight * 3 / 2;
constexpr int maxscale = 8;
constexpr int maxframewidth = 7680;
constexpr int maxframeheight = 4320;

// Where the 640 x 480 picture lies in an output frame: each pixel repeated
// scale x scale, the top left corner at (left, top), both even.
struct picturelayout {
  int width = framewidth;
  int height = frameheight;
  int scale = 1;
  int left = 0;
  int top = 0;
  bool plain() const { return scale == 1 && width == framewidth && height == frameheight; }
  std::size_t pixels() const {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  }
};

// The layout for frames of width x height (0 x 0: just the picture) with the
// picture at scale (0: the largest whole one that fits, 1 when no size is
// given), centred; false when the picture does not fit.
bool fitpicture(int width, int height, int scale, picturelayout& out);

// Upscaled RGB8 (layout.pixels() * 3 bytes) and BGR0 (* 4), bars black;
// a plain layout is the frame as the two below make it.
void rgbupscaled(const std::uint16_t* pixels, const picturelayout& layout, unsigned char* rgb);
void bgr0upscaled(const std::uint16_t* pixels, const picturelayout& layout, unsigned char* bgr0);

// RGB565 to RGB8, so r >> 3, g >> 2, b >> 3 give it back.
void rgbfrom565(const std::uint16_t* pixels, unsigned char* rgb);
// RGB565 to bytes B, G, R, 0 per pixel.
void bgr0from565(const std::uint16_t* pixels, unsigned char* bgr0);

// Planar YUV 4:2:0 with BT.601 limited-range values, as ffmpeg's scaler
// makes it from the RGB8 frame (its bicubic filter down the chroma rows,
// pairs averaged across): the same luma, chroma at most one step apart,
// so an encoder sees the frame a player compares it with. Upscaled, or in
// 4:4:4, each chroma value is the mean of the pixels it covers, exactly
// one pixel's at an even scale. Converts only the rows that changed since
// the frame before: most of the show is still.
class yuvconverter {
 public:
  yuvconverter();
  ~yuvconverter();
  // Makes the tables and buffers; false when out of memory.
  bool start(const picturelayout& layout = picturelayout(), bool full = false);
  // The frame's Y, U and V planes, framebytes() in all, valid until the next call.
  const unsigned char* convert(const std::uint16_t* pixels);
  std::size_t framebytes() const;

 private:
  const unsigned char* convertscaled(const std::uint16_t* pixels);
  struct state;
  std::unique_ptr<state> s;
};
