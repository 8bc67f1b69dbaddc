// Whole-file reads and writes for the music tools.
#pragma once

#include <cstdio>
#include <string>

#include "tools/music/mp3frames.h"

namespace mp3 {

// A failed open leaves out untouched; a read error returns false with the bytes read so far in
// out.
inline bool readFile(const std::string& path, Bytes& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  std::uint8_t buf[65536];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + got);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

inline bool writeFile(const std::string& path, const Bytes& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose comes first in the expression so that the file is closed even after a short write, and
  // its flush can still fail.
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace mp3
