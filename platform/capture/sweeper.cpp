#include "platform/capture/sweeper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

[[noreturn]] void sweep(int from, const std::vector<std::string>& files, const std::string& dir,
                        const std::string& prefix, const std::string& suffix, bool removedir) {
  prctl(PR_SET_NAME, "aq-sweeper");
  // A Ctrl-C reaches the whole group: the capture cleans up after it, and
  // the sweeper has to be there in case it cannot.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(s, SIG_IGN);
  // Nothing of the terminal's or a pipe's held open past the capture.
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (null > 2) close(null);
  }
  char byte = 0;
  ssize_t n;
  while ((n = read(from, &byte, 1)) < 0 && errno == EINTR) {
  }
  if (n == 1) _exit(0);
  for (const std::string& f : files) unlink(f.c_str());
  if (!dir.empty()) {
    if (DIR* d = opendir(dir.c_str())) {
      while (const dirent* e = readdir(d)) {
        const std::size_t len = std::strlen(e->d_name);
        if (len > prefix.size() + suffix.size() &&
            std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0 &&
            std::strcmp(e->d_name + len - suffix.size(), suffix.c_str()) == 0)
          unlinkat(dirfd(d), e->d_name, 0);
      }
      closedir(d);
    }
    if (removedir) rmdir(dir.c_str());
  }
  _exit(0);
}

}  // namespace

bool sweeper::start(const std::vector<std::string>& files, const std::string& dir,
                    const std::string& prefix, const std::string& suffix, bool removedir) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  // The write end stays open across exec: the encoders hold it too.
  const int held = fcntl(fds[1], F_GETFD);
  if (held < 0 || fcntl(fds[1], F_SETFD, held & ~FD_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  pid = fork();
  if (pid == 0) {
    close(fds[1]);
    sweep(fds[0], files, dir, prefix, suffix, removedir);
  }
  close(fds[0]);
  if (pid < 0) {
    close(fds[1]);
    return false;
  }
  lifeline = fds[1];
  return true;
}

void sweeper::release() {
  if (pid <= 0) return;
  const char done = 1;
  while (write(lifeline, &done, 1) < 0 && errno == EINTR) {
  }
  close(lifeline);
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
  lifeline = -1;
}
