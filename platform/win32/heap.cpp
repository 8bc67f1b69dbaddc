// The global allocation functions on the process heap. The library's own
// versions throw bad_alloc, which drags the whole exception and demangling
// machinery into a program built without exceptions.
#include <cstdlib>
#include <new>

#include "platform/platform.h"

namespace {

void* allocate(std::size_t size) { return HeapAlloc(GetProcessHeap(), 0, size ? size : 1); }

void* allocateorstop(std::size_t size) {
  void* p = allocate(size);
  if (!p) std::abort();
  return p;
}

void release(void* p) {
  if (p) HeapFree(GetProcessHeap(), 0, p);
}

}  // namespace

void* operator new(std::size_t size) { return allocateorstop(size); }
void* operator new[](std::size_t size) { return allocateorstop(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
