// Why the show ended, said on stderr as the program returns, so that a run
// that ends with no one at it says what ended it. SDL makes its quit of
// SIGINT and SIGTERM without saying who sent them: a handler of ours goes
// first, keeps the sender, and hands the signal on to SDL's.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/sdl/sdlface.h"

namespace {

constexpr int watched[] = {SIGINT, SIGTERM};
struct sigaction chained[2];  // SDL's own, in the order of watched
std::atomic<int> signalled{0};
std::atomic<long> sender{0};
std::atomic<int> sendercode{0};
char cause[192];

void noted(int sig, siginfo_t* info, void* context) {
  sender.store(info ? info->si_pid : 0);
  sendercode.store(info ? info->si_code : 0);
  signalled.store(sig);
  // SDL's handler puts itself back in our place: only the first is noted.
  const struct sigaction& next = chained[sig == SIGINT ? 0 : 1];
  if (next.sa_flags & SA_SIGINFO)
    next.sa_sigaction(sig, info, context);
  else
    next.sa_handler(sig);
}

// The name the kernel keeps for a process, or "" once it is gone.
void processname(long pid, char* name, std::size_t size) {
  name[0] = 0;
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%ld/comm", pid);
  if (std::FILE* f = std::fopen(path, "r")) {
    if (std::fgets(name, static_cast<int>(size), f)) name[std::strcspn(name, "\n")] = 0;
    std::fclose(f);
  }
}

}  // namespace

void sdlwatchsignals() {
  for (std::size_t i = 0; i < std::size(watched); ++i) {
    struct sigaction now;
    if (sigaction(watched[i], nullptr, &now) != 0) continue;
    // Only where SDL hears the signal: elsewhere it keeps its default or is ignored.
    const bool handled = (now.sa_flags & SA_SIGINFO)
                             ? now.sa_sigaction != nullptr
                             : now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN;
    if (!handled) continue;
    chained[i] = now;
    struct sigaction ours = now;
    ours.sa_flags |= SA_SIGINFO;
    ours.sa_sigaction = noted;
    sigaction(watched[i], &ours, nullptr);
  }
}

void sdlendcause(const char* what) { std::snprintf(cause, sizeof cause, "%s", what ? what : ""); }

const char* sdlcurrentcause() { return cause; }

void sdlquitcause(const char* otherwise) {
  const int sig = signalled.exchange(0);
  if (!sig) {
    sdlendcause(otherwise);
    return;
  }
  const long pid = sender.load();
  const char* name = sig == SIGINT ? "SIGINT" : "SIGTERM";
  char from[64];
  processname(pid, from, sizeof from);
  if (sendercode.load() > 0 || pid == 0)  // the kernel's, as a terminal's Ctrl-C is
    std::snprintf(cause, sizeof cause, "%s from the kernel, as a terminal's Ctrl-C sends it", name);
  else if (from[0])
    std::snprintf(cause, sizeof cause, "%s from process %ld (%s)", name, pid, from);
  else
    std::snprintf(cause, sizeof cause, "%s from process %ld, since gone", name, pid);
}

void sdltellend() {
  std::fprintf(stderr, "amberquillon: the show ended: %s\n",
               cause[0] ? cause : "for no reason it was told");
}
