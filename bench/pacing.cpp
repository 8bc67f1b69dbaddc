// The Linux port's clocks against the wall clock, on SDL's dummy drivers:
// how close the flips keep to 60 Hz, beside a loop that sleeps a period at a
// time (relative deadlines, the usual naive pacing) in the same run, and the
// byte rate at which the wave device plays. The tests check the clock's logic on a scripted
// counter; the real pacing, which the scheduler and the machine's load decide, is measured here.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/posix/posix.h"
#include "platform/sdl/sdlface.h"
#include "show/demo.h"
#include "show/display.h"
#include "tests/sdl/showdisplay.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr double period = 1000.0 / 60;  // ms
constexpr int frames = 120;

// Mean interval and the 99th percentile of |interval - period|, in ms.
struct pacing {
  double mean, p99;
};

template <typename Frame>
pacing measure(Frame frame) {
  std::vector<double> at;
  at.reserve(frames + 1);
  // The first may come late after a pause, on a tick already passed.
  frame();
  frame();
  at.push_back(
      std::chrono::duration<double, std::milli>(clock_type::now().time_since_epoch()).count());
  for (int i = 0; i < frames; ++i) {
    frame();
    at.push_back(
        std::chrono::duration<double, std::milli>(clock_type::now().time_since_epoch()).count());
  }
  std::vector<double> off;
  for (int i = 1; i <= frames; ++i) off.push_back(std::abs(at[i] - at[i - 1] - period));
  std::sort(off.begin(), off.end());
  return {(at.back() - at.front()) / frames, off[frames * 99 / 100]};
}

void startdisplay() {
  static bool up = false;
  if (up) return;
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  up = startshowdisplay() == 1;
}

void BM_flipclock(benchmark::State& state) {
  startdisplay();
  if (!primarysurface) {
    state.SkipWithError("no display on SDL's dummy driver");
    return;
  }
  pacing ours{}, relative{};
  for (auto _ : state) {
    ours = measure([] { primarysurface->Flip(nullptr, DDFLIP_WAIT); });
    // A period's sleep from wherever the last one ended.
    relative = measure([] { std::this_thread::sleep_for(std::chrono::microseconds(16667)); });
    state.SetIterationTime(ours.mean / 1000 * frames);
  }
  state.counters["mean_ms"] = ours.mean;
  state.counters["p99_off_ms"] = ours.p99;
  state.counters["drift_ms"] = std::abs(ours.mean - period);
  state.counters["relative_drift_ms"] = std::abs(relative.mean - period);
}

// Forty blocks queued at once on SDL's dummy audio driver: the byte rate the
// face's callback keeps against the nominal 176400 bytes a second.
void BM_waverate(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  constexpr int count = 40;
  constexpr DWORD blockbytes = 9216;
  static std::vector<char> sound(count * blockbytes, 1);
  static WAVEHDR headers[count];
  const WAVEFORMATEX f = showwaveformat();
  HWAVEOUT device = nullptr;
  if (waveOutOpen(&device, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
    state.SkipWithError("no wave device on SDL's dummy driver");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      headers[i] = WAVEHDR{};
      headers[i].lpData = sound.data() + i * blockbytes;
      headers[i].dwBufferLength = blockbytes;
      waveOutPrepareHeader(device, &headers[i], sizeof(WAVEHDR));
    }
    // From the end of the first block to the end of the last: the device's
    // own start-up is not its rate.
    waveOutWrite(device, &headers[0], sizeof(WAVEHDR));
    while (!(waveheaderflags(headers[0]) & WHDR_DONE)) std::this_thread::yield();
    const auto t = clock_type::now();
    for (int i = 1; i < count; ++i) waveOutWrite(device, &headers[i], sizeof(WAVEHDR));
    while (!(waveheaderflags(headers[count - 1]) & WHDR_DONE))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double s = std::chrono::duration<double>(clock_type::now() - t).count();
    seconds += s;
    state.SetIterationTime(s);
    for (WAVEHDR& h : headers) waveOutUnprepareHeader(device, &h, sizeof(WAVEHDR));
  }
  waveOutClose(device);
  const double rate = (count - 1) * blockbytes * static_cast<double>(state.iterations()) / seconds;
  state.counters["bytes_per_s"] = rate;
  state.counters["vs_nominal"] = rate / 176400;
}

}  // namespace

BENCHMARK(BM_waverate)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_flipclock)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
