// The capture's files: PNG frames and the WAV of the sound (the video is in
// video.h). Each is written under a temporary name in its own directory and
// renamed into place only once the whole capture has succeeded.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/capture/pixels.h"

// A name next to path, unique to this process, for writing before the rename.
std::string tempname(const std::string& path, const char* suffix);
// Whether path's directory takes new files; error says why not.
bool dirwritable(const std::string& path, std::string& error);

// An RGB8 frame of width x height.
bool writepng(const std::string& path, const unsigned char* rgb, int width, int height, std::string& error);

// 44100 Hz 16-bit stereo PCM, written as it comes.
class wavwriter {
 public:
  bool create(const std::string& path, std::string& error);
  void append(const unsigned char* bytes, std::size_t length);
  // Completes the header and renames into place.
  bool commit(std::string& error);
  void discard();
  const std::string& temppath() const { return temp; }
  bool active() const { return file != nullptr; }

 private:
  bool finishheader();
  std::string final;
  std::string temp;
  std::FILE* file = nullptr;
  std::uint64_t written = 0;
  bool failed = false;
};
