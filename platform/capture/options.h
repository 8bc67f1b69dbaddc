// The capture's command line: what to write and at what refresh rate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/capture/pixels.h"

constexpr int minfps = 1;
constexpr int maxfps = 500;
constexpr std::int32_t maxframes = 100000;  // PNG names have five digits

struct framerange {
  std::int32_t first;
  std::int32_t last;  // inclusive
};

struct captureoptions {
  int fps = 60;
  std::int32_t frames = -1;  // -1: until 2 s into the show's endless last phase
  std::string pngdir;
  std::string wavfile;
  std::string videofile;
  std::vector<framerange> only;  // empty: every frame
  picturelayout layout;          // from --scale and --size
  bool chroma444 = false;
  bool flashcheck = false;
  bool help = false;
};

// False with a one-line reason when the command line is not one we take.
bool parseoptions(int argc, const char* const* argv, captureoptions& out, std::string& error);
// Whether frame is one that --png writes.
bool pngwanted(const captureoptions& options, std::int32_t frame);
extern const char* const usagetext;
