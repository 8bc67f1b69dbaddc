// The program's own loaded ELF image, for the dump: its address and the
// readable extent of its load segments, with zeros for the holes between.
#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "platform/posix/posix.h"

namespace {

struct segment {
  std::uintptr_t start;
  std::uintptr_t end;
};

struct imagemap {
  std::uintptr_t base = 0;
  segment readable[16];
  int count = 0;
};

imagemap image;

int findexecutable(dl_phdr_info* info, size_t, void* data) {
  auto* map = static_cast<imagemap*>(data);
  // The first object is the executable itself.
  std::uintptr_t lowest = UINTPTR_MAX;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (start < lowest) lowest = start;
    if ((ph.p_flags & PF_R) && map->count < 16)
      map->readable[map->count++] = {start, start + ph.p_memsz};
  }
  // Load segments start page-aligned at the image's first byte (its ELF header).
  map->base = lowest & ~static_cast<std::uintptr_t>(4095);
  return 1;
}

}  // namespace

HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
  if (name) return nullptr;
  if (!image.base) dl_iterate_phdr(findexecutable, &image);
  return reinterpret_cast<HMODULE>(image.base);
}

void copyimagebytes(void* dest, const void* base, std::size_t offset, std::size_t len) {
  auto* out = static_cast<unsigned char*>(dest);
  std::memset(out, 0, len);
  if (!image.base) GetModuleHandleA(nullptr);
  const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(base) + offset;
  const std::uintptr_t to = from + len;
  for (int i = 0; i < image.count; ++i) {
    const std::uintptr_t a = image.readable[i].start > from ? image.readable[i].start : from;
    const std::uintptr_t b = image.readable[i].end < to ? image.readable[i].end : to;
    if (a < b) std::memcpy(out + (a - from), reinterpret_cast<const void*>(a), b - a);
  }
}
