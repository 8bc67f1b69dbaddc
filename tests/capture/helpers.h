// Running the capture program and reading what it wrote.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace capturetest {

struct run {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// A capture started and not yet waited for.
struct started {
  pid_t pid = -1;
  std::string outname, errname;
};
started startcapture(const std::vector<std::string>& args, const char* path = nullptr);
run finished(const started& s);

// Runs the capture with args; path, when given, replaces PATH for it.
run capture(const std::vector<std::string>& args, const char* path = nullptr);
run command(const std::vector<std::string>& argv);

inline std::string operator/(const std::string& dir, const std::string& name) {
  return dir + "/" + name;
}

// A fresh directory, removed with everything in it when the object goes.
struct scratch {
  scratch();
  ~scratch();
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
  std::string operator/(const std::string& name) const { return dir + "/" + name; }
  operator const std::string&() const { return dir; }
  std::vector<std::string> entries() const;  // sorted names, hidden ones too
  std::string dir;
};

std::vector<unsigned char> readfile(const std::string& path);
void writefile(const std::string& path, const std::string& text, bool executable = false);
bool exists(const std::string& path);

// A 640 x 480 RGB8 PNG's bytes, or empty.
std::vector<unsigned char> readpngrgb(const std::string& path);
// The same as 5-6-5 pixels; replicated says whether every channel is a
// 5-6-5 value with its top bits copied below.
std::vector<std::uint16_t> readpng565(const std::string& path, bool& replicated);

// The PCM of a WAV that must be 44100 Hz 16-bit stereo; error says otherwise.
std::vector<unsigned char> readwav(const std::string& path, std::string& error);

// The loaded image of an ELF program as the dump sees it, from its file:
// the load segments' file bytes at their addresses, zeros elsewhere.
// known[i] is false where a writable segment lies (relocated at load).
struct elfimage {
  std::vector<unsigned char> bytes;
  std::vector<bool> known;
};
elfimage imagefromfile(const std::string& path, std::size_t length);

}  // namespace capturetest
