/*
 * Feeds the wave device one fixed-size block a turn until the stop event is signalled. Noise takes
 * precedence over music, and music over silence. Noise never refills the buffer, so the last block
 * repeats with more bytes overwritten each turn.
 */
#include "show/audiopump.h"

#include <cstring>

#include "show/demo.h"
#include "show/rand.h"
#include "sound/streams.h"

unsigned char pcmbuffer[pcmbytes];

DWORD WINAPI audiopump(LPVOID) {
  for (;;) {
    if (WaitForSingleObject(stopevent, 1) == WAIT_OBJECT_0) {
      CloseHandle(stopevent);
      stopevent = nullptr;
      return 0;
    }
    // The acquire pairs with the show's release: from here the generator is ours.
    if (noiseon.load(std::memory_order_acquire)) {
      for (int i = 0; i < 100; ++i) {
        const int byte = crt::rand() & 0xFF;
        // The mask is 0x3FFF, keeping the index within 0 to 16383. Indexes may repeat, so a turn
        // changes at most 100 bytes.
        const int index = crt::rand() & (pcmbytes - 1);
        pcmbuffer[index] = static_cast<unsigned char>(byte);
      }
    } else if (musicon.load(std::memory_order_relaxed)) {
      musicdecoder.read(pcmbuffer, pcmbytes);
    } else {
      std::memset(pcmbuffer, 0, pcmbytes);
    }
    soundout.write(pcmbuffer, pcmbytes);
  }
}
