// An ffmpeg command line, built from fixed parts into a fixed array: no
// allocation, and one too many parts makes it unusable rather than
// writing past its end.
#pragma once

#include <initializer_list>

struct commandline {
  static constexpr int capacity = 48;  // arguments, not counting the closing null
  const char* args[capacity + 1] = {"ffmpeg", "-hide_banner", "-loglevel",
                                    "error",  "-nostdin",     "-y"};
  int count = 6;
  bool overflowed = false;

  commandline& add(std::initializer_list<const char*> more) {
    if (overflowed || more.size() > static_cast<unsigned>(capacity - count)) {
      overflowed = true;
      return *this;
    }
    for (const char* a : more) args[count++] = a;
    args[count] = nullptr;
    return *this;
  }
  // Whether every part fitted: a command missing some must not run.
  bool complete() const { return !overflowed; }
};
