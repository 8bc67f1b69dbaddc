// The web face's machine on a scripted page (stubpage.js): its fibers, waits
// and events (tests/eventcases.h, as the POSIX kernel's), and the wave
// device's clock that the flips move on.
#include <emscripten.h>

#include <cstdio>
#include <cstring>

#include "platform/web/webface.h"
#include "tests/eventcases.h"

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok:  " : "FAIL:", what);
  if (!ok) ++failures;
}

double pagenow() {
  return EM_ASM_DOUBLE({ return Module['stub'].now; });
}
int stubint(const char* field) {
  return EM_ASM_INT({ return Module['stub'][UTF8ToString($0)]; }, field);
}

char log[64];
void note(char c) { log[std::strlen(log)] = c; }

HANDLE wakeup;
DWORD WINAPI runner(LPVOID) {
  note('r');
  return 0;
}

void fibersandwaits() {
  eventcases::run(expect);
  std::memset(log, 0, sizeof log);
  wakeup = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE b = CreateThread(nullptr, 0, runner, nullptr, 0, nullptr);
  const double before = pagenow();
  const DWORD r = WaitForSingleObject(wakeup, 1);
  expect(r == WAIT_TIMEOUT && std::strcmp(log, "r") == 0 && pagenow() == before,
         "a wait with a time-out lets a ready fiber run first, then times out at once");
  CloseHandle(b);
  CloseHandle(wakeup);
}

// ---- the wave device ---------------------------------------------------------

constexpr DWORD blockbytes = 9216;
unsigned char memory[4][blockbytes];
WAVEHDR headers[4];
HWAVEOUT device;

void openwith(int blocks) {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = 44100;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = 176400;
  waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
  webwavefollowflips();
  for (int i = 0; i < blocks; ++i) {
    headers[i] = WAVEHDR{};
    headers[i].lpData = reinterpret_cast<char*>(memory[i]);
    headers[i].dwBufferLength = blockbytes;
    waveOutPrepareHeader(device, &headers[i], sizeof(WAVEHDR));
    waveOutWrite(device, &headers[i], sizeof(WAVEHDR));
  }
}

bool done(int i) { return headers[i].dwFlags & WHDR_DONE; }

// The worklet then plays out what it still holds.
void closedevice(int blocks) {
  waveOutReset(device);
  for (int i = 0; i < blocks; ++i) waveOutUnprepareHeader(device, &headers[i], sizeof(WAVEHDR));
  waveOutClose(device);
  EM_ASM({ Module['stub'].played = Module['stub'].sent.length - Module['stub'].droppedall; });
}

void clockfollowsflips() {
  openwith(2);
  webwavestart();
  // Flip n moves the clock to (n + 1) ticks of 2940 bytes.
  struct {
    int flip;
    bool first, second;
  } const steps[] = {
      {0, false, false}, {2, false, false}, {3, true, false}, {5, true, false}, {6, true, true}};
  bool held = true;
  for (const auto& step : steps) {
    webwaveflip(static_cast<std::uint64_t>(step.flip));
    held = held && done(0) == step.first && done(1) == step.second;
  }
  expect(held, "each flip is one tick of sound: blocks are done as the flips pass their ends");
  closedevice(2);
}

DWORD WINAPI sleeper(LPVOID) {
  Sleep(1000);
  note('z');
  return 0;
}

void sleepwakesonablock() {
  std::memset(log, 0, sizeof log);
  openwith(1);
  webwavestart();
  HANDLE t = CreateThread(nullptr, 0, sleeper, nullptr, 0, nullptr);
  webyield();  // it sleeps
  const double before = pagenow();
  webwaveflip(3);  // block 0 ends
  WaitForSingleObject(t, INFINITE);
  expect(std::strcmp(log, "z") == 0 && pagenow() - before < 1000,
         "a Sleep ends when the device finishes a block");
  CloseHandle(t);
  closedevice(1);
}

void catchesupwhentheworkletrunsdry() {
  openwith(3);
  webwavestart();
  webwavepoll();
  expect(!done(0), "with the worklet three blocks behind the device the clock keeps to the flips");
  EM_ASM({ Module['stub'].played += 2; });
  webwavepoll();
  expect(done(0) && !done(1) && stubint("catchups") == 1,
         "down to its last block, the clock catches up by one block");
  // Block 1 ends 18432 bytes in: 9216 caught up, then flip n is (n + 1) ticks of 2940.
  webwaveflip(2);
  const bool before = done(1);
  webwaveflip(3);
  expect(!before && done(1), "after the catch-up the flips count on from where it left the clock");
  closedevice(3);
}

void runsfreewithoutadisplay() {
  openwith(2);
  webwavestart();
  webwavefreerun();
  const double start = pagenow();
  Sleep(50);  // 8820 bytes of page time
  webwavepoll();
  const bool early = done(0);
  while (pagenow() - start < 106) Sleep(5);
  webwavepoll();
  expect(!early && done(0) && done(1), "with no display the clock runs on the page's time");
  closedevice(2);
}

void resetgivesbackeverything() {
  openwith(3);
  webwavestart();
  webwaveflip(3);  // block 0 played by the device's clock, not yet by the worklet
  const int resets = stubint("resets");
  waveOutReset(device);
  expect(done(0) && done(1) && done(2) && !(headers[2].dwFlags & WHDR_INQUEUE) &&
             stubint("resets") == resets + 1 && stubint("dropped") == 2,
         "a reset gives every queued block back done and drops just those from the worklet");
  closedevice(3);

  // The queue played out by the clock: the close's reset leaves the worklet
  // its tail, which it plays out.
  openwith(2);
  webwavestart();
  webwaveflip(6);
  closedevice(2);
  expect(stubint("dropped") == 0,
         "a reset after the queue has played drops nothing the worklet holds");
}

int testmain() {
  fibersandwaits();
  clockfollowsflips();
  sleepwakesonablock();
  catchesupwhentheworkletrunsdry();
  runsfreewithoutadisplay();
  resetgivesbackeverything();
  std::printf("%d failed\n", failures);
  return failures;
}

}  // namespace

int main() {
  // Off the fibers (as a library's start-up code might call it) a Sleep has
  // nothing to park and returns, rather than use a task that is not there.
  const double before = pagenow();
  Sleep(10);
  expect(pagenow() == before, "a Sleep off the fibers returns at once");
  return webrun(testmain) == 0 && failures == 0 ? 0 : 1;
}
