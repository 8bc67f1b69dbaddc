// The capture's files: PNG frames, the WAV of the sound, and the MP4 made by
// ffmpeg. Each is written under a temporary name in its own directory and
// renamed into place only once the whole capture has succeeded.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

constexpr int framewidth = 640;
constexpr int frameheight = 480;
constexpr std::size_t rgbframebytes = framewidth * frameheight * 3;

// RGB565 to RGB8 by bit replication, so r >> 3, g >> 2, b >> 3 give it back.
void rgbfrom565(const std::uint16_t* pixels, unsigned char* rgb);

// A name next to path, unique to this process, for writing before the rename.
std::string tempname(const std::string& path, const char* suffix);
// Whether path's directory takes new files; error says why not.
bool dirwritable(const std::string& path, std::string& error);

bool writepng(const std::string& path, const unsigned char* rgb, std::string& error);

// 44100 Hz 16-bit stereo PCM, written as it comes; skip drops that many
// leading bytes (the video's sound starts with its first picture).
class wavwriter {
 public:
  bool create(const std::string& path, std::uint64_t skip, std::string& error);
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
  std::uint64_t skip = 0;
  std::uint64_t written = 0;
  bool failed = false;
};

// H.264 from raw frames piped to one ffmpeg, then a second ffmpeg joins the
// pictures with the sound (AAC) once the sound has played out.
class videowriter {
 public:
  static bool ffmpegfound();
  bool start(const std::string& path, int fps, std::string& error);
  bool frame(const unsigned char* rgb);
  void sound(const unsigned char* bytes, std::size_t length) { audio.append(bytes, length); }
  bool commit(std::string& error);
  void discard();
  bool active() const { return pipefd >= 0 || !final.empty(); }

 private:
  bool closeencoder();
  std::string final;
  std::string temp;
  std::string picturestemp;
  wavwriter audio;
  pid_t encoder = -1;
  int pipefd = -1;
};
