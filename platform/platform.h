// The one door from the show's core to its platform. On Windows it is the
// toolchain's own headers; elsewhere our declarations of the same subset.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// windows.h first, on its own: the other two take its types.
#include <windows.h>

#include <ddraw.h>
#include <mmsystem.h>
#else
#include "platform/winsubset.h"
#endif

#include <cstddef>

// The wave device updates a header's flags from its own thread: read them afresh.
inline DWORD waveheaderflags(const WAVEHDR& header) {
  return __atomic_load_n(&header.dwFlags, __ATOMIC_ACQUIRE);
}

// Copies len bytes from offset of the program's loaded image at base, with
// zeros for every byte the image does not hold or the process cannot read.
// Each face knows its own image format (PE, ELF, or a test stand-in).
void copyimagebytes(void* dest, const void* base, std::size_t offset, std::size_t len);
