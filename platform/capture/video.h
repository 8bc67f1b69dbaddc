// The video, made by ffmpeg from PATH: an MP4 (H.264 and AAC) by default, a
// lossless Matroska file (FFV1 and FLAC) for a name ending in ".mkv", in
// any case. The pictures and the sound each go down a pipe to an encoder of
// their own while the show runs; once both are done, a third ffmpeg joins
// the two streams without encoding them again. An upscaled MP4 is too much for one
// encoder to keep up with: its pictures go in segments of whole closed
// GOPs, each encoded by a process of its own that runs the show up to its
// last frame, and the join puts them end to end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture/pixels.h"

class videowriter {
 public:
  static bool ffmpegfound();
  // Before start, and before the show and its threads: forks the processes
  // for the segments after the first, when the video has segments. expected:
  // the frames the capture will take, the last segment taking any more.
  // True in the process that writes everything else; false in a segment's
  // own, or, with error set, when a fork failed.
  bool split(const std::string& path, int fps, const picturelayout& layout, std::int32_t expected,
             std::string& error);
  // Whether this process only encodes one segment's pictures.
  bool worker() const { return segment > 0; }
  // Whether frame index lies past this process's segments.
  bool pastsegment(std::int32_t index) const {
    return index >= (latesegment >= 0 ? latelast : last);
  }
  // Every temporary name a video at path may take in this process.
  static std::vector<std::string> tempnames(const std::string& path);
  // Whether path names the lossless kind (".mkv" in any case).
  static bool lossless(const std::string& path);
  // The pictures at layout; full: 4:4:4 rather than 4:2:0 in an MP4.
  bool start(const std::string& path, int fps, const picturelayout& layout, bool full,
             std::string& error);
  bool frame(std::int32_t index, const std::uint16_t* pixels);
  void sound(const unsigned char* bytes, std::size_t length);
  // Ends the encoders and, in the process that writes everything else,
  // joins the streams into temppath(), for the caller to move into place.
  bool finish(std::string& error);
  const std::string& temppath() const { return temp; }
  const std::string& finalpath() const { return final; }
  // Once the file is in place: nothing of it is left to discard.
  void committed() { final.clear(); }
  void discard();
  // From a signal handler: the encoders and the join die at once, the
  // segments' processes stop and clean up, so every wait ends.
  static void interrupt();
  bool active() const { return picturefd >= 0 || !final.empty(); }

 private:
  void startpictures();
  bool nextsegment();
  bool closeencoders();
  bool waitworkers();
  bool join(std::string& error);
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
  int segment = 0;         // this process's
  std::int32_t first = 0;  // frames it encodes: first to last - 1
  std::int32_t last = INT32_MAX;
  int latesegment = -1;  // the one it encodes next, if any
  std::int32_t latefirst = 0, latelast = INT32_MAX;
  int rate = 60;
  bool fullchroma = false;
  bool scaledbyencoder = false;  // the pictures piped at 640 x 480, 4:4:4
  std::int32_t written = 0;      // pictures sent, of this segment
  std::vector<pid_t> workers;
  std::vector<std::string> parts;  // each segment's pictures
  bool soundfailed = false;
};
