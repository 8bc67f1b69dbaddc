// Whether a built program's image is steady for the dump, read from its file
// (ELF or PE headers): loaded unrelocated at a fixed base, and nothing that is
// written after the file is mapped (writable sections and segments, tables
// the loader fills) inside the bytes the dump reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace steadyimage {

// Byte offsets from the image's first byte, as the dump reads them.
struct dumprange {
  std::uint64_t first;
  std::uint64_t end;
};

struct verdict {
  std::string format;                 // "ELF" or "PE32" or "PE32+", empty when neither
  std::uint64_t base = 0;             // the image's first byte when loaded
  std::uint64_t writablefrom = 0;     // lowest writable offset, 0 when none
  std::vector<std::string> problems;  // empty: steady
};

verdict check(const std::vector<std::uint8_t>& file, dumprange range);

}  // namespace steadyimage
