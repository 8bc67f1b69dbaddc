/*
 * Keeps the caller's wave headers in a ring and shows each block's state in its header's flags:
 * prepared, then in the queue, then done. The ring stores pointers only, so a header and its data
 * must stay in place until the block is marked done. The playing itself is in the class templates,
 * which come back to pophead at a block's end.
 */
#include "platform/posix/wavequeue.h"

bool wavecdformat(LPCWAVEFORMATEX format) {
  return format->wFormatTag == WAVE_FORMAT_PCM && format->nChannels == 2 &&
         format->nSamplesPerSec == 44100 && format->wBitsPerSample == 16 &&
         format->nBlockAlign == 4;
}

void setwaveflags(LPWAVEHDR header, DWORD set, DWORD clear) {
  __atomic_store_n(&header->dwFlags, (waveheaderflags(*header) & ~clear) | set, __ATOMIC_RELEASE);
}

MMRESULT waveprepare(LPWAVEHDR header, UINT size) {
  if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_ERROR;
  setwaveflags(header, WHDR_PREPARED, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT waveunprepare(LPWAVEHDR header, UINT size) {
  if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_ERROR;
  if (waveheaderflags(*header) & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  setwaveflags(header, 0, WHDR_PREPARED);
  return MMSYSERR_NOERROR;
}

MMRESULT wavequeue::write(LPWAVEHDR header, UINT size) {
  if (!header || size < sizeof(WAVEHDR) || !header->lpData) return MMSYSERR_ERROR;
  const DWORD flags = waveheaderflags(*header);
  if (!(flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  if (count == capacity) return MMSYSERR_NOMEM;
  // An empty block never enters the ring: it is done at once, even while earlier blocks still
  // play.
  if (header->dwBufferLength == 0) {
    setwaveflags(header, WHDR_DONE, 0);
    return MMSYSERR_NOERROR;
  }
  setwaveflags(header, WHDR_INQUEUE, WHDR_DONE);
  // The slot wraps: with head 62 and count 3 it is 65 % 64 = 1.
  queue[(head + count) % capacity] = header;
  ++count;
  return MMSYSERR_NOERROR;
}

void wavequeue::pophead() {
  setwaveflags(queue[head], WHDR_DONE, WHDR_INQUEUE);
  head = (head + 1) % capacity;
  --count;
  headdone = 0;
}

int wavequeue::reset() {
  const int dropped = count;
  while (count > 0) pophead();
  return dropped;
}

MMRESULT clockedwave::write(LPWAVEHDR header, UINT size, std::uint64_t& idle) {
  idle = 0;
  // Read before the write, which would make the queue non-empty.
  const bool dry = queue.empty();
  const MMRESULT result = queue.write(header, size);
  if (result != MMSYSERR_NOERROR || !header->dwBufferLength) return result;
  // The sound starts with the first byte the device is given.
  if (!started) {
    started = true;
    position = now;
  } else if (dry) {
    // With position 1000 and now 1400, idle becomes 400.
    idle = skipidle();
  }
  return result;
}
