// A scriptable, recording stand-in for the platform, so the real core can be
// stepped frame by frame: a two-buffer flipping chain, a wave device that
// plays when told, message boxes that are only written down, and a made-up
// module image for the dump.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fake {

// One recorded platform call: its name and up to four arguments.
struct call {
  std::string name;
  std::intptr_t a = 0, b = 0, c = 0, d = 0;
};

struct messagebox {
  std::string text;
  std::string caption;
  UINT type;
  bool owner;            // an owner window was given
  bool displayreleased;  // the display was already given back when it came up
};

struct settings {
  bool windowfails = false;
  HRESULT create = DD_OK;
  HRESULT cooperative = DD_OK;
  HRESULT displaymode = DD_OK;
  HRESULT createsurface = DD_OK;
  HRESULT attach = DD_OK;
  DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
  LONG pitch = 1280;
  MMRESULT waveopen = MMSYSERR_NOERROR;
  std::size_t imagebytes = 400000;  // length of the stand-in module image
  int flipmicroseconds = 0;         // how long a flip waits for its refresh
  bool noevents = false;            // CreateEventA fails, as with no handles left
};

extern settings config;
// The fake's state outlives every static object: the core's stream objects
// still call the device as the process exits.
extern std::vector<call>& calls;  // every display, sound and window call
extern std::vector<messagebox>& boxes;
extern bool logging;  // off for long runs

// Scripts: called with the 1-based number of the call; the default gives DD_OK.
extern std::function<HRESULT(int)> onlock;
extern std::function<HRESULT(int)> onrestore;
// Called by Sleep; by default the device finishes its oldest queued block.
extern std::function<void(DWORD)> onsleep;
// Called as the message loop looks for messages (once per PeekMessageA).
extern std::function<void()> onpump;

// The display's two buffers; front is the one on screen.
struct screenstate {
  std::vector<std::uint8_t> buffer[2];
  int front = 0;
  int locks = 0;
  int flips = 0;
  int restores = 0;
  bool locked = false;
  bool exists = false;  // between CreateSurface and the primary's Release
};
extern screenstate& screen;

// The wave device: blocks queued in order, and every byte it has played.
struct wavestate {
  std::mutex lock;
  bool open = false;
  bool everopened = false;
  WAVEFORMATEX format{};
  std::vector<WAVEHDR*> queued;
  std::vector<std::uint8_t> played;
  int blocksplayed = 0;
  int resets = 0;
};
extern wavestate& wave;

// Blocks handed to the device so far (safe from any thread).
int blockswritten();
// Returns once n blocks have been handed to the device in all: orders a
// test's next step after the pump's turns, whatever the scheduler does.
void waitforblocks(int n);
// Plays up to n queued blocks (appending their bytes) and marks them done.
int playblocks(int n);
// The stand-in module image and the 16-bit value it holds at byte offset o.
const std::uint8_t* image();
// Makes bytes the module image until the next reset.
void useimage(const std::vector<std::uint8_t>& bytes);
std::uint16_t imagevalue(std::size_t offset);
// Every call of that name in the log, in order.
std::vector<call> callsnamed(const std::string& name);
int countcalls(const std::string& name);
// From lock number locks + 1 on the surface is lost and cannot be restored:
// the way a test ends a whole run of the show.
void loseafter(int locks);
// Blocks of the turn under way when a counter changed and two whole turns
// after it.
constexpr int turnsblocks = 7;
// For lock scripts of whole two-thread runs, called with the lock's number:
// orders the show after the pump, so that no scheduler cuts a phase short.
// The frame that raises noiseon begins only once the whole music and
// turnsblocks more have been handed to the device, and lock `last` only once
// noiseblocks more blocks have.
void waitforpump(int n, int last, int noiseblocks = turnsblocks);
// loseafter(locks) with those waits: a whole run, both threads through
// every phase, that ends at lock locks + 1.
void runtoend(int locks, int noiseblocks = turnsblocks);
// Back to a freshly started process: fake and core state alike.
void reset();
// Starts the display as the show's start-up would, for tests of the frame routine.
void startdisplay();

}  // namespace fake
