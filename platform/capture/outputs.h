// The capture's files: PNG frames and the WAV of the sound (the video is in
// video.h). Each is written under a temporary name in its own directory and
// renamed into place only once the whole capture has succeeded.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/capture/pixels.h"

// A name next to path, unique to this process, for writing before the rename.
std::string tempname(const std::string& path, const char* suffix);
// Whether path's directory takes new files; error says why not.
bool dirwritable(const std::string& path, std::string& error);

// An RGB8 frame of width x height.
bool writepng(const std::string& path, const unsigned char* rgb, int width, int height,
              std::string& error);

// 44100 Hz 16-bit stereo PCM, written as it comes.
class wavwriter {
 public:
  bool create(const std::string& path, std::string& error);
  void append(const unsigned char* bytes, std::size_t length);
  // Completes the header and closes the file, for the caller to move into place.
  bool finish(std::string& error);
  void discard();
  const std::string& temppath() const { return temp; }
  const std::string& finalpath() const { return final; }
  bool active() const { return file != nullptr; }

 private:
  bool finishheader();
  std::string final;
  std::string temp;
  std::FILE* file = nullptr;
  std::uint64_t written = 0;
  bool failed = false;
};

// Finished files moved into place all together: every final name is looked
// at before the first move, and a move that fails takes back the ones before
// it, putting back the files they replaced.
class commitment {
 public:
  void add(const std::string& temp, const std::string& final);
  // Whether every final name can take a file.
  bool check(std::string& error) const;
  // On failure nothing has changed in place; the temporary files remain.
  bool commit(std::string& error);

 private:
  struct move {
    std::string temp, final, old;  // old: the file final held, kept aside
    bool kept = false;             // final held a file, now also (or only) under old
    bool done = false;
  };
  void takeback(std::size_t count);
  std::vector<move> moves;
};
