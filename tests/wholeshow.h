// The whole show on the fake, both threads, from the start through the staged
// crash to the failed lock that ends it, and how it must end: run by the core's
// tests at ten times life's pace and, for memcheck, as a program of its own.
#pragma once

#include <string>
#include <vector>

struct wholeshowpace {
  int flipmicroseconds;  // the display's refresh
  int sleepdivisor;      // a Sleep of n ms takes n / sleepdivisor ms
  int msperblock;        // the device plays a block for each such stretch slept
  int flips;             // the lock after this many flips fails
};

// Plays the show at that pace; what went wrong, or nothing.
std::vector<std::string> playwholeshow(const wholeshowpace& pace);
