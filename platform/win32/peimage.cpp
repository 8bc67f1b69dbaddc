// The dump's view of the program's own PE image: the bytes the loader mapped
// up to SizeOfImage, where the pages can be read; zeros for the rest.
#include <cstring>

#include "platform/platform.h"

namespace {

// SizeOfImage from the headers at base, or 0 when they are not a PE image.
std::size_t imagesize(const unsigned char* base) {
  if (!base) return 0;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return 0;
  return nt->OptionalHeader.SizeOfImage;
}

bool readable(const MEMORY_BASIC_INFORMATION& info) {
  if (info.State != MEM_COMMIT) return false;
  if (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) return false;
  return (info.Protect & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                          PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

}  // namespace

void copyimagebytes(void* dest, const void* base, std::size_t offset, std::size_t len) {
  auto* to = static_cast<unsigned char*>(dest);
  const auto* image = static_cast<const unsigned char*>(base);
  const std::size_t size = imagesize(image);
  std::size_t done = 0;
  while (done < len) {
    const std::size_t at = offset + done;
    std::size_t n = len - done;
    if (at >= size) {
      std::memset(to + done, 0, n);
      break;
    }
    if (n > size - at) n = size - at;
    // One region of like pages at a time; a region ends where its pages change.
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(image + at, &info, sizeof info) != sizeof info) {
      std::memset(to + done, 0, n);
      done += n;
      continue;
    }
    const auto* regionend = static_cast<const unsigned char*>(info.BaseAddress) + info.RegionSize;
    const std::size_t inregion = static_cast<std::size_t>(regionend - (image + at));
    if (n > inregion) n = inregion;
    if (readable(info))
      std::memcpy(to + done, image + at, n);
    else
      std::memset(to + done, 0, n);
    done += n;
  }
}
