/*
 * Stands in for the window, DirectDraw, waveOut and Sleep, so that the show runs without a screen
 * or a sound device. Most entry points log themselves in calls, then answer from config or from a
 * hook a test has set. Frames are counted by Lock, whose hook can hold the drawing thread until
 * enough sound is queued, or end the show by losing the surface. Sound blocks enter wave.queued
 * through waveOutWrite and leave it through playblocks, which Sleep calls by default. That queue
 * and its counters are guarded by wave.lock, the call log by loglock. Tests share all this state,
 * so reset has to run between them.
 */
#include "tests/fake/fake.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "platform/posix/posix.h"
#include "show/audiopump.h"
#include "show/demo.h"
#include "show/display.h"
#include "show/rand.h"
#include "show/sequencer.h"
#include "show/timeline.h"
#include "sound/streams.h"

namespace fake {

settings config;
// The containers behind these references are never deleted, so code still running while the
// program exits can use them after other statics are destroyed.
std::vector<call>& calls = *new std::vector<call>;
std::vector<messagebox>& boxes = *new std::vector<messagebox>;
bool logging = true;
std::function<HRESULT(int)> onlock;
std::function<HRESULT(int)> onrestore;
std::function<void(DWORD)> onsleep;
std::function<void()> onpump;
screenstate& screen = *new screenstate;
wavestate& wave = *new wavestate;

namespace {

std::mutex& loglock = *new std::mutex;
std::condition_variable& written = *new std::condition_variable;  // with wave.lock
std::vector<std::uint8_t>& imagebuffer = *new std::vector<std::uint8_t>;
// Blocks handed to the device when a lock first saw musicon and noiseon.
int musicstart = -1;
int noisestart = -1;

// Calls can come from more than one thread, hence the lock around the append. callsnamed reads the
// list without it, so it is for moments when no other thread is recording.
void record(const char* name, std::intptr_t a = 0, std::intptr_t b = 0, std::intptr_t c = 0,
            std::intptr_t d = 0) {
  if (!logging) return;
  std::lock_guard<std::mutex> hold(loglock);
  calls.push_back({name, a, b, c, d});
}

template <typename T>
std::intptr_t arg(T* p) {
  return reinterpret_cast<std::intptr_t>(p);
}

struct surface final : IDirectDrawSurface {
  bool primary;
  explicit surface(bool isprimary) : primary(isprimary) {}

  HRESULT GetAttachedSurface(LPDDSCAPS caps, IDirectDrawSurface** out) override;
  HRESULT GetPixelFormat(LPDDPIXELFORMAT format) override {
    record("GetPixelFormat", format->dwSize);
    format->dwFlags = DDPF_RGB;
    format->dwRGBBitCount = 16;
    format->dwRBitMask = config.masks[0];
    format->dwGBitMask = config.masks[1];
    format->dwBBitMask = config.masks[2];
    return DD_OK;
  }
  HRESULT Lock(LPRECT rect, LPDDSURFACEDESC desc, DWORD flags, HANDLE event) override {
    record("Lock", arg(rect), desc->dwSize, flags, arg(event));
    // Counted before the hook runs, so the first lock is number 1 and a failed lock uses up a
    // number too. On failure the descriptor and the locked flag stay as they were.
    const int n = ++screen.locks;
    const HRESULT result = onlock ? onlock(n) : DD_OK;
    if (result != DD_OK) return result;
    desc->dwFlags = DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_LPSURFACE | DDSD_PIXELFORMAT;
    desc->dwWidth = 640;
    desc->dwHeight = 480;
    desc->lPitch = config.pitch;
    desc->lpSurface = screen.buffer[screen.front].data();
    screen.locked = true;
    return DD_OK;
  }
  HRESULT Unlock(LPVOID rect) override {
    record("Unlock", arg(rect));
    const bool was = screen.locked;
    screen.locked = false;
    return was ? DD_OK : DDERR_NOTLOCKED;
  }
  HRESULT Restore() override {
    record("Restore");
    ++screen.restores;
    return onrestore ? onrestore(screen.restores) : DD_OK;
  }
  HRESULT Flip(IDirectDrawSurface* target, DWORD flags) override {
    record("Flip", arg(target), flags);
    // Switches between buffers 0 and 1. Lock looks only at this index, so both surface objects
    // hand out the same memory at a given moment.
    screen.front ^= 1;
    ++screen.flips;
    if (config.flipmicroseconds)
      std::this_thread::sleep_for(std::chrono::microseconds(config.flipmicroseconds));
    return DD_OK;
  }
  ULONG Release() override {
    record(primary ? "ReleasePrimary" : "ReleaseBack");
    // The surfaces are static objects, so nothing is freed. MessageBoxA later reads this flag to
    // tell whether the display was already gone.
    if (primary) screen.exists = false;
    return 0;
  }
};

surface primary(true);
surface back(false);

HRESULT surface::GetAttachedSurface(LPDDSCAPS caps, IDirectDrawSurface** out) {
  record("GetAttachedSurface", caps->dwCaps);
  if (config.attach != DD_OK) return config.attach;
  *out = &back;
  return DD_OK;
}

struct drawobject final : IDirectDraw {
  HRESULT SetCooperativeLevel(HWND window, DWORD flags) override {
    record("SetCooperativeLevel", arg(window), flags);
    // Going back to normal mode succeeds even when config makes the cooperative level fail, so a
    // test can fail the entry without also failing the way out.
    return flags == DDSCL_NORMAL ? DD_OK : config.cooperative;
  }
  HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bpp) override {
    record("SetDisplayMode", width, height, bpp);
    return config.displaymode;
  }
  HRESULT CreateSurface(LPDDSURFACEDESC desc, LPDIRECTDRAWSURFACE* out, IUnknown* outer) override {
    record("CreateSurface", desc->dwSize, desc->dwFlags, desc->dwBackBufferCount,
           desc->ddsCaps.dwCaps);
    (void)outer;
    if (config.createsurface != DD_OK) return config.createsurface;
    // The pitch is in bytes and may exceed the 1280 that 640 pixels need, so the buffers are sized
    // by it and not by the width.
    const std::size_t bytes = static_cast<std::size_t>(config.pitch) * 480;
    for (auto& b : screen.buffer) b.assign(bytes, 0);
    screen.front = 0;
    screen.exists = true;
    *out = &primary;
    return DD_OK;
  }
  ULONG Release() override {
    record("ReleaseDraw");
    return 0;
  }
};

drawobject draw;

// Needs wave.lock held, as playblocks does. The samples are copied before the flags are stored:
// once another thread sees WHDR_DONE it may refill the buffer, and the release store keeps the
// copy ahead of that.
void finish(WAVEHDR* h) {
  wave.played.insert(wave.played.end(), h->lpData, h->lpData + h->dwBufferLength);
  const DWORD flags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  __atomic_store_n(&h->dwFlags, flags, __ATOMIC_RELEASE);
  ++wave.blocksplayed;
}

// Blocks handed to the device, with wave.lock held.
int writtenheld() { return static_cast<int>(wave.queued.size()) + wave.blocksplayed; }

HWAVEOUT wavehandle() { return reinterpret_cast<HWAVEOUT>(&wave); }

}  // namespace

int blockswritten() {
  std::lock_guard<std::mutex> hold(wave.lock);
  return writtenheld();
}

// Sleeps until waveOutWrite has brought the total to n, releasing wave.lock meanwhile so that the
// writer can get in. There is no time limit. Playing a block does not change the total: 2 queued
// and 3 played make 5, as do 1 and 4.
void waitforblocks(int n) {
  std::unique_lock<std::mutex> hold(wave.lock);
  written.wait(hold, [n] { return writtenheld() >= n; });
}

// Takes the oldest blocks first and returns how many there were, which is fewer than n when the
// queue runs out.
int playblocks(int n) {
  std::lock_guard<std::mutex> hold(wave.lock);
  int done = 0;
  while (done < n && !wave.queued.empty()) {
    finish(wave.queued.front());
    wave.queued.erase(wave.queued.begin());
    ++done;
  }
  return done;
}

const std::uint8_t* image() { return imagebuffer.data(); }

// Assigning can move the storage. An imagebase taken earlier would then no longer match in
// copyimagebytes, which would give zeros, so call this before startdisplay.
void useimage(const std::vector<std::uint8_t>& bytes) { imagebuffer = bytes; }

std::uint16_t imagevalue(std::size_t offset) {
  if (offset + 1 >= imagebuffer.size()) return 0;
  return static_cast<std::uint16_t>(imagebuffer[offset] | imagebuffer[offset + 1] << 8);
}

std::vector<call> callsnamed(const std::string& name) {
  std::vector<call> out;
  for (const call& c : calls)
    if (c.name == name) out.push_back(c);
  return out;
}

int countcalls(const std::string& name) { return static_cast<int>(callsnamed(name).size()); }

void reset() {
  if (soundout.iswriting()) {
    // Closing comes first, while the wave state is still intact. Every Sleep during it finishes up
    // to four blocks, so a close that waits for its queue can get to the end.
    onsleep = [](DWORD) { playblocks(4); };
    soundout.close();
  }
  musicfile.close();
  musicdecoder.close();
  config = settings();
  calls.clear();
  calls.reserve(1 << 16);
  boxes.clear();
  logging = true;
  onlock = nullptr;
  onrestore = nullptr;
  onsleep = nullptr;
  onpump = nullptr;
  screen = screenstate();
  {
    std::lock_guard<std::mutex> hold(wave.lock);
    wave.open = wave.everopened = false;
    wave.queued.clear();
    wave.played.clear();
    wave.blocksplayed = wave.resets = 0;
  }
  // The stand-in image: a recognisable 16-bit value at every even offset.
  imagebuffer.resize(config.imagebytes);
  for (std::size_t i = 0; i + 1 < imagebuffer.size(); i += 2) {
    // The odd multiplier keeps the values distinct over 65536 neighbouring offsets. Offset 0 holds
    // 7 and offset 2 holds 40510 (0x9E3E), stored low byte first as 3E 9E, the order imagevalue
    // reads.
    const std::uint16_t v = static_cast<std::uint16_t>((i / 2) * 40503u + 7);
    imagebuffer[i] = static_cast<std::uint8_t>(v);
    imagebuffer[i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  posixresetuser();

  // Handles the show keeps to its end; its thread has ended by now.
  if (audiothread) CloseHandle(audiothread);
  if (stopevent) CloseHandle(stopevent);
  crt::randstate = 1;
  musicon = 0;
  noiseon = 0;
  demowindow = nullptr;
  stopevent = nullptr;
  audiothread = nullptr;
  imagebase = nullptr;
  ddobject = nullptr;
  primarysurface = nullptr;
  backsurface = nullptr;
  std::memset(grayramp, 0, sizeof grayramp);
  showphase = phasetick = slidetick = dotcount = nextdot = 0;
  std::memset(pcmbuffer, 0, sizeof pcmbuffer);
  musicstart = noisestart = -1;
}

void loseafter(int locks) {
  // With locks at 3, locks 1 to 3 succeed and the fourth reports a lost surface. The restore hook
  // then fails as well, so the loss cannot be repaired.
  onlock = [locks](int n) { return n > locks ? DDERR_SURFACELOST : DD_OK; };
  onrestore = [](int) { return DDERR_GENERIC; };
}

void waitforpump(int n, int last, int noiseblocks) {
  // The lock of the frame that adds the 20th pair (locks count from 1).
  constexpr int noiselock = timeline::noiseframe + 1;
  // The division is exact at 193, so this is 194, one block more.
  constexpr int musicblocks = 1778688 / 9216 + 1;
  // Start marks are taken once, at the first lock that finds the flag set, and the waits count
  // from them. A mark still at -1 means that sound has not started, and its wait is skipped
  // instead of blocking for good.
  if (musicstart < 0 && musicon.load()) musicstart = blockswritten();
  if (n == noiselock && musicstart >= 0) waitforblocks(musicstart + turnsblocks + musicblocks);
  if (noisestart < 0 && noiseon.load()) noisestart = blockswritten();
  if (n == last && noisestart >= 0) waitforblocks(noisestart + noiseblocks);
}

void runtoend(int locks, int noiseblocks) {
  onlock = [locks, noiseblocks](int n) {
    // The wait comes before the result, with locks + 1 as the last lock: the first lock that fails
    // still holds the show until the noise blocks are queued.
    waitforpump(n, locks + 1, noiseblocks);
    return n > locks ? DDERR_SURFACELOST : DD_OK;
  };
  onrestore = [](int) { return DDERR_GENERIC; };
}

void startdisplay() {
  initdisplay(nullptr);
  buildgrayramp();
  imagebase = GetModuleHandleA(nullptr);
}

}  // namespace fake

using namespace fake;

// ---- the platform, as the core sees it -------------------------------------

bool facecreatewindow(DWORD exstyle, LPCSTR, LPCSTR title, DWORD style, int x, int y, int width,
                      int height) {
  // Two numbers share one log argument, the second in the upper half: 640 by 480 is recorded as
  // 640 + 480 * 65536 = 31457920.
  record("CreateWindowExA", exstyle, style, x + (y << 16), width + (height << 16));
  (void)title;
  return !config.windowfails;
}

void facepumpevents() {
  if (onpump) onpump();
}

void facesetcursor(HCURSOR cursor) { record("SetCursor", arg(cursor)); }

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  record("MessageBoxA", type);
  boxes.push_back({text, caption, type, owner != nullptr, ddobject == nullptr && !screen.exists});
  return 1;
}

void WINAPI Sleep(DWORD milliseconds) {
  record("Sleep", milliseconds);
  // No real time passes. By default one block is played, so a loop that sleeps until sound is done
  // moves forward; a hook replaces that and must play blocks itself if they are needed.
  if (onsleep)
    onsleep(milliseconds);
  else
    playblocks(1);
}

// The kernel's own CreateEventA, with the test link's seam in front of it
// (tests/linkseams.cmake).
HANDLE WINAPI realcreateevent(LPSECURITY_ATTRIBUTES, BOOL, BOOL,
                              LPCSTR) __asm__(AQ_REAL_CREATEEVENT);
HANDLE WINAPI seamcreateevent(LPSECURITY_ATTRIBUTES, BOOL, BOOL,
                              LPCSTR) __asm__(AQ_WRAP_CREATEEVENT);
HANDLE WINAPI seamcreateevent(LPSECURITY_ATTRIBUTES security, BOOL manualreset, BOOL initialstate,
                              LPCSTR name) {
  if (config.noevents) return nullptr;
  return realcreateevent(security, manualreset, initialstate, name);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
  if (name) return nullptr;
  return reinterpret_cast<HMODULE>(imagebuffer.data());
}

void copyimagebytes(void* dest, const void* base, std::size_t offset, std::size_t len) {
  auto* out = static_cast<unsigned char*>(dest);
  // Clearing first means whatever lies past the image's end reads as zero. From a 100-byte image,
  // 20 bytes at offset 90 give 10 real bytes and 10 zeros, and a foreign base gives zeros
  // throughout.
  std::memset(out, 0, len);
  const auto* from = static_cast<const std::uint8_t*>(base);
  if (from != imagebuffer.data() || offset >= imagebuffer.size()) return;
  std::memcpy(out, from + offset, std::min(len, imagebuffer.size() - offset));
}

HRESULT WINAPI DirectDrawCreate(GUID* driver, LPDIRECTDRAW* object, IUnknown* outer) {
  record("DirectDrawCreate", arg(driver), 0, arg(outer));
  if (config.create != DD_OK) return config.create;
  *object = &draw;
  return DD_OK;
}

MMRESULT WINAPI waveOutOpen(LPHWAVEOUT device, UINT id, LPCWAVEFORMATEX format, DWORD_PTR callback,
                            DWORD_PTR instance, DWORD flags) {
  record("waveOutOpen", id, static_cast<std::intptr_t>(callback),
         static_cast<std::intptr_t>(instance), flags);
  if (config.waveopen != MMSYSERR_NOERROR) return config.waveopen;
  std::lock_guard<std::mutex> hold(wave.lock);
  wave.format = *format;
  wave.open = wave.everopened = true;
  *device = wavehandle();
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutPrepareHeader(HWAVEOUT, LPWAVEHDR header, UINT size) {
  record("waveOutPrepareHeader", arg(header), size);
  header->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutWrite(HWAVEOUT, LPWAVEHDR header, UINT size) {
  record("waveOutWrite", arg(header), size, header->dwBufferLength);
  std::lock_guard<std::mutex> hold(wave.lock);
  if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  // The flags change before the header joins the queue, both under wave.lock, so playblocks cannot
  // finish a block whose flags still say it is not queued.
  __atomic_store_n(&header->dwFlags, (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE,
                   __ATOMIC_RELEASE);
  wave.queued.push_back(header);
  written.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutUnprepareHeader(HWAVEOUT, LPWAVEHDR header, UINT size) {
  record("waveOutUnprepareHeader", arg(header), size);
  std::lock_guard<std::mutex> hold(wave.lock);
  if (__atomic_load_n(&header->dwFlags, __ATOMIC_ACQUIRE) & WHDR_INQUEUE)
    return WAVERR_STILLPLAYING;
  header->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutReset(HWAVEOUT) {
  record("waveOutReset");
  std::lock_guard<std::mutex> hold(wave.lock);
  // Blocks still queued come back done, unplayed.
  for (WAVEHDR* h : wave.queued)
    __atomic_store_n(&h->dwFlags, (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE, __ATOMIC_RELEASE);
  // These blocks are added neither to wave.played nor to blocksplayed, so the total that
  // blockswritten reports drops by their number.
  wave.queued.clear();
  ++wave.resets;
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutClose(HWAVEOUT) {
  record("waveOutClose");
  std::lock_guard<std::mutex> hold(wave.lock);
  wave.open = false;
  return MMSYSERR_NOERROR;
}
