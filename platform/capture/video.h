// The video, made by ffmpeg from PATH: an MP4 (H.264 and AAC) by default, a
// lossless Matroska file (FFV1 and FLAC) for a name ending in ".mkv". The
// pictures and the sound each go down a pipe to an encoder of their own
// while the show runs; once both are done, a third ffmpeg joins the two
// streams without encoding them again.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/capture/pixels.h"

class videowriter {
 public:
  static bool ffmpegfound();
  // Whether path names the lossless kind.
  static bool lossless(const std::string& path);
  // The pictures at layout; full: 4:4:4 rather than 4:2:0 in an MP4.
  bool start(const std::string& path, int fps, const picturelayout& layout, bool full, std::string& error);
  bool frame(const std::uint16_t* pixels);
  void sound(const unsigned char* bytes, std::size_t length);
  bool commit(std::string& error);
  void discard();
  bool active() const { return picturefd >= 0 || !final.empty(); }

 private:
  bool closeencoders();
  std::string final;
  std::string temp;
  std::string picturestemp;
  std::string soundtemp;
  bool exact = false;
  picturelayout layout;
  yuvconverter yuv;
  std::unique_ptr<unsigned char[]> bgr0;
  pid_t pictureencoder = -1;
  pid_t soundencoder = -1;
  int picturefd = -1;
  int soundfd = -1;
  std::uint64_t skip = 0;  // sound bytes before the first picture
  bool soundfailed = false;
};
