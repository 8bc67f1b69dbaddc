/*
 * Plays PCM on the Windows wave device through a ring of equal blocks. Writes copy into the
 * current block and queue it once full; when no block is free, the writer sleeps until the device
 * finishes one. The header flags carry each block's state: prepared means handed to the device,
 * prepared and done means ready to reclaim. Closing lets queued blocks play out, while destruction
 * cuts them off.
 */
#include <cstring>
#include <new>

#include "sound/binfile.h"

ntplaybinfile::~ntplaybinfile() {
  // At exit nothing waits for the sound any more: stop it and give back.
  if (device) {
    // The reset marks queued blocks as done; without it they could not be unprepared, and their
    // memory would be freed while the device still held them.
    waveOutReset(device);
    releaseall();
  }
}

int ntplaybinfile::open(int samplerate, int stereo, int sixteenbit, int blocklength,
                        int blockcount) {
  close();
  const int channels = stereo ? 2 : 1;
  const int bits = sixteenbit ? 16 : 8;
  if (samplerate <= 0 || blocklength <= 0 || blockcount <= 0) return -1;
  // The block length counts sample frames: 2304 in 16-bit stereo makes 9216 bytes.
  blocksize = blocklength * channels * (bits / 8);
  blocks = blockcount;
  headers = new (std::nothrow) WAVEHDR[blocks];
  memory = new (std::nothrow) char[static_cast<std::size_t>(blocks) * blocksize];
  if (!headers || !memory) {
    releaseall();
    return -1;
  }
  WAVEFORMATEX format;
  std::memset(&format, 0, sizeof format);
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = static_cast<WORD>(channels);
  format.nSamplesPerSec = static_cast<DWORD>(samplerate);
  format.wBitsPerSample = static_cast<WORD>(bits);
  format.nBlockAlign = static_cast<WORD>(bits * channels / 8);
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  format.cbSize = 0;
  if (waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
    // With a null device, releaseall skips the headers, whose flags are not yet set here, and only
    // frees the memory.
    device = nullptr;
    releaseall();
    return -1;
  }
  // Zeroed flags are what makes every block count as free in startblock.
  std::memset(headers, 0, sizeof(WAVEHDR) * blocks);
  current = -1;
  filled = 0;
  mode = modewrite;
  return 0;
}

int ntplaybinfile::startblock() {
  for (;;) {
    for (int i = 0; i < blocks; ++i) {
      const DWORD flags = waveheaderflags(headers[i]);
      // Unpreparing clears the prepared flag, so the search below finds the block free.
      if ((flags & WHDR_PREPARED) && (flags & WHDR_DONE))
        waveOutUnprepareHeader(device, &headers[i], sizeof(WAVEHDR));
    }
    for (int i = 0; i < blocks; ++i)
      if (!(waveheaderflags(headers[i]) & WHDR_PREPARED)) return i;
    Sleep(20);
  }
}

void ntplaybinfile::queueblock() {
  WAVEHDR& header = headers[current];
  header.lpData = memory + static_cast<std::size_t>(current) * blocksize;
  header.dwBufferLength = static_cast<DWORD>(blocksize);
  header.dwFlags = 0;
  waveOutPrepareHeader(device, &header, sizeof(WAVEHDR));
  waveOutWrite(device, &header, sizeof(WAVEHDR));
  current = -1;
  filled = 0;
}

int ntplaybinfile::writebytes(const void* buffer, int length) {
  const auto* bytes = static_cast<const char*>(buffer);
  int left = length;
  while (left > 0) {
    if (current < 0) {
      current = startblock();
      filled = 0;
    }
    const int room = blocksize - filled;
    const int n = left < room ? left : room;
    std::memcpy(memory + static_cast<std::size_t>(current) * blocksize + filled, bytes, n);
    filled += n;
    bytes += n;
    left -= n;
    // Only full blocks reach the device; a part-filled one stays current for the next write.
    if (filled == blocksize) queueblock();
  }
  return length;
}

void ntplaybinfile::closestream() {
  auto playing = [this] {
    for (int i = 0; i < blocks; ++i) {
      const DWORD flags = waveheaderflags(headers[i]);
      if ((flags & WHDR_PREPARED) && !(flags & WHDR_DONE)) return true;
    }
    return false;
  };
  while (playing()) Sleep(50);
  waveOutReset(device);
  releaseall();
}

void ntplaybinfile::releaseall() {
  if (device) {
    for (int i = 0; i < blocks; ++i)
      if (waveheaderflags(headers[i]) & WHDR_PREPARED)
        waveOutUnprepareHeader(device, &headers[i], sizeof(WAVEHDR));
    waveOutClose(device);
  }
  device = nullptr;
  // The memory goes last, once the device no longer holds any block.
  delete[] headers;
  headers = nullptr;
  delete[] memory;
  memory = nullptr;
  current = -1;
  filled = 0;
  mode = 0;
}
