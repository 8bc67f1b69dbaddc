// Checks that built programs keep a steady image for the dump.
// Usage: aq_imagecheck FILE...   Exit status 0 when every file is steady.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "tests/image/steadyimage.h"

// Returns 2 when no file is named and 1 when at least one is unsteady or unreadable. A bad file
// does not stop the loop, so one run reports on all of them.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  const steadyimage::dumprange range{AQ_DUMPFIRST, AQ_DUMPEND};
  int unsteady = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::printf("%s: cannot be read\n", argv[i]);
      // An unreadable file counts against the result, so a missing program cannot pass as steady.
      ++unsteady;
      continue;
    }
    // The whole file is held in memory because its headers point to one another by offset.
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    const steadyimage::verdict v = steadyimage::check(file, range);
    std::printf("%s: %s, base 0x%llx, writable from +0x%llx, dumped +0x%llx..+0x%llx: %s\n",
                argv[i], v.format.c_str(), static_cast<unsigned long long>(v.base),
                static_cast<unsigned long long>(v.writablefrom),
                static_cast<unsigned long long>(range.first),
                static_cast<unsigned long long>(range.end),
                v.problems.empty() ? "steady" : "NOT steady");
    for (const std::string& p : v.problems) std::printf("  %s\n", p.c_str());
    if (!v.problems.empty()) ++unsteady;
  }
  return unsteady ? 1 : 0;
}
