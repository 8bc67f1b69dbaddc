// A small process beside the capture that outlives it only to take its
// temporary files away when it was killed with no chance to do so itself
// (kill -9). Every process of the capture, its encoders included, holds the
// write end of a pipe to it, so the sweeper sees the end of that pipe only
// once they are all gone; by then nothing writes the files any more.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class sweeper {
 public:
  // files: to remove; dir: where the names starting with prefix and ending
  // with suffix go too, and the directory itself when removedir and it is
  // left empty. False when the process cannot be started.
  bool start(const std::vector<std::string>& files, const std::string& dir,
             const std::string& prefix, const std::string& suffix, bool removedir);
  // The capture cleaned up, or committed, by itself: the sweeper ends, and
  // is waited for, with nothing done. Only the process that started it.
  void release();

 private:
  pid_t pid = -1;
  int lifeline = -1;
};
