// The core's hot paths on the fake platform. Every drawing case is timed in
// the same iterations as a memcpy of the bytes it writes, so the ratio holds
// on whatever machine runs it; frame_pct is the share of a 60 Hz frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "show/demo.h"
#include "show/display.h"
#include "show/rand.h"
#include "show/sequencer.h"
#include "sound/binfile.h"
#include "tests/fake/fake.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int pitch = 1280;
constexpr double framesecs = 1.0 / 60;
constexpr double musicsecs = 444672.0 / 44100;

double since(clock_type::time_point t) {
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

// Times work and baseline alternately; the work's time is the benchmark's.
template <typename Work, typename Baseline>
void versus(benchmark::State& state, Work work, Baseline baseline, double bytes) {
  double worktime = 0, basetime = 0;
  for (auto _ : state) {
    auto t = clock_type::now();
    work();
    benchmark::ClobberMemory();
    const double w = since(t);
    t = clock_type::now();
    baseline();
    benchmark::ClobberMemory();
    basetime += since(t);
    worktime += w;
    state.SetIterationTime(w);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["bytes"] = bytes;
  state.counters["memcpy_us"] = basetime / n * 1e6;
  state.counters["vs_memcpy"] = worktime / basetime;
  state.counters["frame_pct"] = worktime / n / framesecs * 100;
}

struct surfaces {
  std::vector<std::uint16_t> screen = std::vector<std::uint16_t>(pitch / 2 * 480);
  std::vector<std::uint16_t> source = std::vector<std::uint16_t>(pitch / 2 * 480, 0x1234);
  surfaces() {
    fake::reset();
    fake::logging = false;
    fake::startdisplay();
    benchmark::DoNotOptimize(screen.data());
    benchmark::DoNotOptimize(source.data());
  }
  // memcpy of the rectangle a blit writes, row by row as the blit does.
  void copyrect(int x, int y, int w, int h) {
    for (int r = y; r < y + h; ++r)
      std::memcpy(&screen[r * (pitch / 2) + x], &source[r * (pitch / 2) + x], w * 2);
  }
};

void blitcase(benchmark::State& state, const unsigned char* picture, int x, int y, int width,
              int height, int brightness, int shift) {
  surfaces s;
  const int w = x + width <= 640 ? width : 640 - x;
  versus(
      state,
      [&] { blitgray(s.screen.data(), picture, x, y, width, height, pitch, brightness, shift); },
      [&] { s.copyrect(x, y, w, height); }, w * height * 2.0);
}

void BM_blitbanner(benchmark::State& state) { blitcase(state, bannerpic, 0, 380, 640, 90, 256, 0); }
// The banner while it fades in: drawn pixel by pixel, not from ready rows.
void BM_blitbannerfade(benchmark::State& state) {
  blitcase(state, bannerpic, 0, 380, 640, 90, 200, 0);
}
void BM_blitlogo(benchmark::State& state) { blitcase(state, logopic, 560, 0, 80, 80, 256, 245); }
// The banner's size with no runs in it: the blitter's cost on any picture.
void BM_blitnoise(benchmark::State& state) {
  static std::vector<unsigned char> noise(640 * 90);
  std::uint32_t v = 1;
  for (auto& b : noise) b = static_cast<unsigned char>((v = v * 1103515245u + 12345u) >> 23);
  blitcase(state, noise.data(), 0, 380, 640, 90, 256, 0);
}

// The show's state at the start of a frame, to draw that frame again and again.
struct snapshot {
  std::int32_t phase, ptick, stick, dots, next, music, noise;
  std::uint32_t rand;
  static snapshot take() {
    return {showphase, phasetick,      slidetick,      dotcount,
            nextdot,   musicon.load(), noiseon.load(), crt::randstate};
  }
  void put() const {
    showphase = phase;
    phasetick = ptick;
    slidetick = stick;
    dotcount = dots;
    nextdot = next;
    musicon = music;
    noiseon = noise;
    crt::randstate = rand;
  }
};

// Bytes the frame writes; its baseline copies that many into the surface.
double framebytes() {
  switch (showphase) {
    case 0:
      return 480.0 * pitch;
    case 1:
      return 640 * 90 * 2;
    case 2:
    case 3: {
      const int x = showphase == 2 ? slideat(slidetick).x : 560;
      return 640 * 90 * 2 + (640 - x) * 80 * 2 + 16 * dotcount;
    }
    default:
      return 16384;
  }
}

void framecase(benchmark::State& state, int frame) {
  fake::reset();
  fake::logging = false;
  fake::startdisplay();
  percentchance(10);
  for (int f = 0; f < frame; ++f) drawframe();
  const snapshot at = snapshot::take();
  const double bytes = framebytes();
  std::vector<std::uint8_t> source(480 * pitch, 0x5a);
  benchmark::DoNotOptimize(source.data());
  versus(
      state,
      [&] {
        at.put();
        drawframe();
      },
      [&] {
        std::memcpy(fake::screen.buffer[fake::screen.front].data(), source.data(),
                    static_cast<std::size_t>(bytes));
      },
      bytes);
  fake::reset();
}

void BM_frameclear(benchmark::State& state) { framecase(state, 30); }
void BM_framefade(benchmark::State& state) { framecase(state, 120); }
void BM_frameslide(benchmark::State& state) { framecase(state, 300); }
void BM_frameprogress(benchmark::State& state) { framecase(state, 700); }
void BM_framedump(benchmark::State& state) { framecase(state, 1040); }

// The whole embedded music through a fresh decoder, as the pump reads it.
void BM_decodemusic(benchmark::State& state) {
  static unsigned char buffer[16384];
  long total = 0;
  for (auto _ : state) {
    mbinfile file;
    ampegdecoder decoder;
    int rate = 0, stereo = 0;
    file.open(musicmp3, musicmp3size, 0);
    if (decoder.open(file, rate, stereo, 1, 0, 2) != 0) {
      state.SkipWithError("the music does not open");
      return;
    }
    total = 0;
    for (int n; (n = decoder.read(buffer, sizeof buffer)) > 0;) total += n;
    benchmark::DoNotOptimize(buffer);
  }
  if (total != 1778688) state.SkipWithError("wrong length");
  state.counters["x_realtime"] = benchmark::Counter(
      musicsecs * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// demomain from its first call to the return of its first flip: window,
// sound, decoder, display, ramp and thread, then frame 0.
void BM_startup(benchmark::State& state) {
  static clock_type::time_point flipped;
  for (auto _ : state) {
    fake::reset();
    fake::logging = false;
    fake::onlock = [](int n) {
      if (n < 2) return DD_OK;
      flipped = clock_type::now();
      return DDERR_GENERIC;
    };
    const auto t = clock_type::now();
    demomain(reinterpret_cast<HINSTANCE>(1), nullptr, nullptr, SW_SHOWDEFAULT);
    state.SetIterationTime(std::chrono::duration<double>(flipped - t).count());
  }
  fake::reset();
}

}  // namespace

BENCHMARK(BM_blitbanner)->UseManualTime();
BENCHMARK(BM_blitbannerfade)->UseManualTime();
BENCHMARK(BM_blitlogo)->UseManualTime();
BENCHMARK(BM_blitnoise)->UseManualTime();
BENCHMARK(BM_frameclear)->UseManualTime();
BENCHMARK(BM_framefade)->UseManualTime();
BENCHMARK(BM_frameslide)->UseManualTime();
BENCHMARK(BM_frameprogress)->UseManualTime();
BENCHMARK(BM_framedump)->UseManualTime();
BENCHMARK(BM_decodemusic)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_startup)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
