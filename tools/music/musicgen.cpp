// Synthesizes the show's music and writes it to stdout as raw 16-bit
// little-endian stereo PCM at 44100 Hz: 24 beats of 18528 samples, six bars
// in A minor that build up to the moment the show cuts them off.
//
// The bytes must be the same on every run and every machine that encodes
// the committed stream, so the synthesis uses only + - * / on doubles, our
// own series for sin and exp, and one fixed-seed noise generator: nothing
// from the math library, whose last bits may differ between versions.
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kFrames = 444672;
constexpr int kBeat = 18528;      // 142.8 BPM, 24 beats fill the piece exactly
constexpr int kStep = kBeat / 4;  // a sixteenth note
constexpr int kBar = kBeat * 4;
constexpr int kSilent = 2016;  // the encoder's first frame must see silence
constexpr double kPi = 3.14159265358979323846;
constexpr double kLn2 = 0.69314718055994530942;

double xfloor(double x) {
  auto i = static_cast<long long>(x);
  return static_cast<double>(x < static_cast<double>(i) ? i - 1 : i);
}

double xexp(double x) {
  if (x < -700.0) return 0.0;
  int halvings = 0;
  while (x > 0.25 || x < -0.25) {
    x *= 0.5;
    ++halvings;
  }
  double term = 1.0, sum = 1.0;
  for (int n = 1; n < 16; ++n) {
    term *= x / n;
    sum += term;
  }
  while (halvings-- > 0) sum *= sum;
  return sum;
}

// Sine of 2*pi*cycles.
double xsin(double cycles) {
  double t = cycles - xfloor(cycles);  // [0, 1)
  if (t > 0.5) t -= 1.0;               // [-0.5, 0.5]
  if (t > 0.25) t = 0.5 - t;
  if (t < -0.25) t = -0.5 - t;  // [-0.25, 0.25]
  const double x = 2.0 * kPi * t;
  const double x2 = x * x;
  double term = x, sum = x;
  for (int n = 1; n < 12; ++n) {
    term *= -x2 / ((2.0 * n) * (2.0 * n + 1.0));
    sum += term;
  }
  return sum;
}

double xtanh(double x) {
  if (x > 20.0) return 1.0;
  if (x < -20.0) return -1.0;
  const double e = xexp(2.0 * x);
  return (e - 1.0) / (e + 1.0);
}

double midiHz(double note) { return 440.0 * xexp((note - 69.0) / 12.0 * kLn2); }

double clamp01(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed) {}
  double next() {  // uniform in [-1, 1)
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double>(state_) / 2147483648.0 - 1.0;
  }

 private:
  std::uint32_t state_;
};

// Zero-delay-feedback state-variable filter.
class Svf {
 public:
  void set(double hz, double q) {
    double f = hz / kRate;
    if (f > 0.45) f = 0.45;
    if (f < 0.0005) f = 0.0005;
    const double g = xsin(0.5 * f) / xsin(0.5 * f + 0.25);  // tan(pi f)
    k_ = 1.0 / q;
    a1_ = 1.0 / (1.0 + g * (g + k_));
    a2_ = g * a1_;
    a3_ = g * a2_;
  }
  void run(double in) {
    const double v3 = in - ic2_;
    const double v1 = a1_ * ic1_ + a2_ * v3;
    const double v2 = ic2_ + a2_ * ic1_ + a3_ * v3;
    ic1_ = 2.0 * v1 - ic1_;
    ic2_ = 2.0 * v2 - ic2_;
    low = v2;
    band = v1;
    high = in - k_ * v1 - v2;
  }
  double low = 0.0, band = 0.0, high = 0.0;

 private:
  double k_ = 1.0, a1_ = 0.0, a2_ = 0.0, a3_ = 0.0, ic1_ = 0.0, ic2_ = 0.0;
};

double polyBlep(double t, double dt) {
  if (t < dt) {
    t /= dt;
    return t + t - t * t - 1.0;
  }
  if (t > 1.0 - dt) {
    t = (t - 1.0) / dt;
    return t * t + t + t + 1.0;
  }
  return 0.0;
}

double saw(double t, double dt) { return 2.0 * t - 1.0 - polyBlep(t, dt); }

double pulse(double t, double dt, double width) {
  double v = (t < width ? 1.0 : -1.0) + 1.0 - 2.0 * width;  // without its DC
  v += polyBlep(t, dt);
  double u = t + 1.0 - width;
  u -= xfloor(u);
  v -= polyBlep(u, dt);
  return v;
}

double wrap(double t) { return t - xfloor(t); }

struct Bus {
  std::vector<double> l = std::vector<double>(kFrames, 0.0);
  std::vector<double> r = std::vector<double>(kFrames, 0.0);
  void add(int i, double left, double right) {
    if (i < 0 || i >= kFrames) return;
    l[static_cast<std::size_t>(i)] += left;
    r[static_cast<std::size_t>(i)] += right;
  }
};

// Where the piece stands, 0 at the start, 1 at its last sample.
double progress(int i) { return static_cast<double>(i) / kFrames; }

// Chords, one a bar: Am F C G F E, the last one left hanging on the dominant.
constexpr int kChord[6][3] = {{57, 60, 64}, {53, 57, 60}, {55, 60, 64},
                              {55, 59, 62}, {53, 57, 60}, {56, 59, 64}};
constexpr int kRoot[6] = {33, 29, 36, 31, 29, 28};

struct Track {
  Bus drums, music, lead, fx, send;
  Noise noise{0x2545F491u};
  std::vector<int> kicks;
};

void kick(Track& tr, int at, double vel) {
  tr.kicks.push_back(at);
  const int len = kRate * 35 / 100;
  double phase = 0.0;
  Svf click;
  click.set(3000.0, 0.7);
  for (int n = 0; n < len; ++n) {
    const double t = static_cast<double>(n) / kRate;
    const double hz = 50.0 + 140.0 * xexp(-t / 0.028) + 40.0 * xexp(-t / 0.004);
    phase = wrap(phase + hz / kRate);
    const double body = xsin(phase) * xexp(-t / 0.17) * clamp01(t / 0.0015);
    click.run(tr.noise.next());
    const double v = xtanh(1.6 * body) * 0.9 + click.band * 0.5 * xexp(-t / 0.004);
    const double fade = n > len - 400 ? (len - n) / 400.0 : 1.0;
    tr.drums.add(at + n, v * vel * fade, v * vel * fade);
  }
}

void clap(Track& tr, int at, double vel, double tune) {
  const int len = kRate * 30 / 100;
  Svf fl, fr;
  fl.set(1150.0 * tune, 1.4);
  fr.set(1250.0 * tune, 1.4);
  double phase = 0.0;
  for (int n = 0; n < len; ++n) {
    const double t = static_cast<double>(n) / kRate;
    // Three quick bursts before the tail, as hands that do not meet at once.
    double env = xexp(-t / 0.11);
    for (double b : {0.0, 0.011, 0.022})
      if (t >= b) env += 1.4 * xexp(-(t - b) / 0.006);
    fl.run(tr.noise.next());
    fr.run(tr.noise.next());
    phase = wrap(phase + 190.0 * tune / kRate);
    const double body = xsin(phase) * xexp(-t / 0.045) * 0.5;
    const double fade = n > len - 300 ? (len - n) / 300.0 : 1.0;
    const double g = vel * fade;
    tr.drums.add(at + n, (fl.band * env * 1.3 + body) * g, (fr.band * env * 1.3 + body) * g);
    tr.send.add(at + n, fl.band * env * 0.35 * g, fr.band * env * 0.35 * g);
  }
}

void hat(Track& tr, int at, double vel, double decay, double pan) {
  const int len = static_cast<int>(decay * 6.0 * kRate);
  Svf f;
  f.set(8500.0, 0.9);
  for (int n = 0; n < len; ++n) {
    const double t = static_cast<double>(n) / kRate;
    f.run(tr.noise.next());
    const double v = f.high * xexp(-t / decay) * clamp01(t / 0.0005) * vel;
    tr.drums.add(at + n, v * (1.0 - pan), v * (1.0 + pan));
  }
}

void crash(Track& tr, int at, double vel) {
  const int len = kRate * 2;
  Svf fl, fr;
  fl.set(5200.0, 0.6);
  fr.set(5600.0, 0.6);
  for (int n = 0; n < len; ++n) {
    const double t = static_cast<double>(n) / kRate;
    fl.run(tr.noise.next());
    fr.run(tr.noise.next());
    const double env = xexp(-t / 0.45) * clamp01(t / 0.002) * vel;
    tr.drums.add(at + n, fl.high * env, fr.high * env);
    tr.send.add(at + n, fl.high * env * 0.2, fr.high * env * 0.2);
  }
}

void bass(Track& tr, int at, int len, int note, double vel, double bright) {
  const double hz = midiHz(note);
  double phase = 0.0, sub = 0.0;
  Svf f;
  const int tail = 300;
  for (int n = 0; n < len + tail; ++n) {
    const double t = static_cast<double>(n) / kRate;
    phase = wrap(phase + hz / kRate);
    sub = wrap(sub + 0.5 * hz / kRate);
    const double env = xexp(-t / 0.09);
    f.set(120.0 + (450.0 + 2400.0 * bright) * env, 2.6);
    f.run(saw(phase, hz / kRate));
    double amp = clamp01(t / 0.002) * (0.75 + 0.25 * env);
    if (n >= len) amp *= static_cast<double>(len + tail - n) / tail;
    const double v = (xtanh(1.4 * f.low) * 0.8 + xsin(phase) * 0.45) * amp * vel;
    tr.music.add(at + n, v, v);
  }
}

// Three notes, each a pair of detuned saws per side: the detune differs
// between left and right, which is what makes the pad wide.
void pad(Track& tr, int at, int len, const int* notes, double open) {
  const int attack = kRate * 35 / 100;
  const int release = kRate * 25 / 100;
  constexpr double kDetune[2][2] = {{-0.11, 0.07}, {0.12, -0.06}};
  double phase[3][2][2] = {};
  double hz[3][2][2];
  for (int v = 0; v < 3; ++v)
    for (int s = 0; s < 2; ++s)
      for (int d = 0; d < 2; ++d) hz[v][s][d] = midiHz(notes[v] + kDetune[s][d] + (d ? 12.0 : 0.0));
  Svf fl, fr;
  for (int n = 0; n < len + release; ++n) {
    const int i = at + n;
    if (i >= kFrames) break;
    double side[2] = {0.0, 0.0};
    for (int v = 0; v < 3; ++v)
      for (int s = 0; s < 2; ++s)
        for (int d = 0; d < 2; ++d) {
          phase[v][s][d] = wrap(phase[v][s][d] + hz[v][s][d] / kRate);
          side[s] += saw(phase[v][s][d], hz[v][s][d] / kRate) * (d ? 0.5 : 1.0);
        }
    const double cut = 500.0 + 3800.0 * open * open + 200.0 * xsin(static_cast<double>(i) / kBar);
    fl.set(cut, 0.9);
    fr.set(cut * 1.04, 0.9);
    fl.run(side[0]);
    fr.run(side[1]);
    double amp = clamp01(static_cast<double>(n) / attack);
    if (n >= len) amp *= 1.0 - static_cast<double>(n - len) / release;
    amp *= 0.09;
    tr.music.add(i, fl.low * amp, fr.low * amp);
    tr.send.add(i, fl.low * amp * 0.5, fr.low * amp * 0.5);
  }
}

void pluck(Track& tr, int at, int note, double vel, double open, double pan) {
  const double hz = midiHz(note);
  const int len = kRate * 35 / 100;
  double p1 = 0.0, p2 = 0.0;
  Svf f;
  for (int n = 0; n < len; ++n) {
    const double t = static_cast<double>(n) / kRate;
    p1 = wrap(p1 + hz / kRate);
    p2 = wrap(p2 + hz * 1.003 / kRate);
    const double env = xexp(-t / 0.1) * clamp01(t / 0.001);
    f.set(400.0 + (900.0 + 5200.0 * open) * xexp(-t / 0.07), 2.2);
    f.run(pulse(p1, hz / kRate, 0.3) + 0.6 * saw(p2, hz / kRate));
    const double fade = n > len - 200 ? (len - n) / 200.0 : 1.0;
    const double v = f.low * env * vel * fade * 0.22;
    tr.fx.add(at + n, v * (1.0 - pan), v * (1.0 + pan));
  }
}

void leadNote(Track& tr, int at, int len, int note, double vel) {
  const double hz = midiHz(note);  // keeps the filter tracking the note
  const int release = kRate * 12 / 100;
  double ph[3] = {0.0, 0.0, 0.0};
  constexpr double kSpread[3] = {-0.09, 0.0, 0.1};
  Svf f;
  for (int n = 0; n < len + release; ++n) {
    const double t = static_cast<double>(n) / kRate;
    const double vib = t > 0.12 ? 0.18 * clamp01((t - 0.12) / 0.2) * xsin(5.6 * t) : 0.0;
    double v = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double h = midiHz(note + kSpread[k] + vib);
      ph[k] = wrap(ph[k] + h / kRate);
      v += k == 1 ? pulse(ph[k], h / kRate, 0.5) * 0.7 : saw(ph[k], h / kRate);
    }
    f.set(900.0 + 4200.0 * xexp(-t / 0.18) + 1.5 * hz, 1.3);
    f.run(v);
    double amp = clamp01(t / 0.004) * (0.8 + 0.2 * xexp(-t / 0.1));
    if (n >= len) amp *= 1.0 - static_cast<double>(n - len) / release;
    const double o = f.low * amp * vel * 0.11;
    tr.lead.add(at + n, o, o);
  }
}

// Noise swept upwards over the last two bars, separate noise per side.
void riser(Track& tr, int from, int to) {
  Svf fl, fr;
  for (int i = from; i < to && i < kFrames; ++i) {
    const double x = static_cast<double>(i - from) / (to - from);
    fl.set(300.0 + 9000.0 * x * x, 2.5);
    fr.set(320.0 + 9400.0 * x * x, 2.5);
    fl.run(tr.noise.next());
    fr.run(tr.noise.next());
    const double amp = 0.28 * x * x;
    tr.fx.add(i, fl.band * amp, fr.band * amp);
  }
}

// Noise that swells into the entry of the drums, as a cymbal played backwards.
void swell(Track& tr, int from, int to) {
  Svf fl, fr;
  fl.set(6000.0, 0.7);
  fr.set(6500.0, 0.7);
  for (int i = from; i < to; ++i) {
    const double x = static_cast<double>(i - from) / (to - from);
    fl.run(tr.noise.next());
    fr.run(tr.noise.next());
    const double amp = 0.22 * x * x * x;
    tr.drums.add(i, fl.high * amp, fr.high * amp);
  }
}

// A small feedback-comb reverb, tuned differently per side.
void reverb(const Bus& in, Bus& out, double wet) {
  constexpr int kComb[2][4] = {{1557, 1617, 1491, 1422}, {1580, 1640, 1514, 1445}};
  constexpr int kAll[2][2] = {{556, 441}, {579, 464}};
  for (int s = 0; s < 2; ++s) {
    const std::vector<double>& x = s ? in.r : in.l;
    std::vector<double>& y = s ? out.r : out.l;
    std::vector<double> acc(kFrames, 0.0);
    for (int c = 0; c < 4; ++c) {
      std::vector<double> line(static_cast<std::size_t>(kComb[s][c]), 0.0);
      std::size_t pos = 0;
      double damp = 0.0;
      for (std::size_t i = 0; i < acc.size(); ++i) {
        const double o = line[pos];
        damp = o * 0.6 + damp * 0.4;
        line[pos] = x[i] + damp * 0.8;
        acc[i] += o * 0.25;
        pos = (pos + 1) % line.size();
      }
    }
    for (int a = 0; a < 2; ++a) {
      std::vector<double> line(static_cast<std::size_t>(kAll[s][a]), 0.0);
      std::size_t pos = 0;
      for (double& v : acc) {
        const double b = line[pos];
        line[pos] = v + b * 0.5;
        v = b - v;
        pos = (pos + 1) % line.size();
      }
    }
    for (std::size_t i = 0; i < acc.size(); ++i) y[i] += acc[i] * wet;
  }
}

// Ping-pong echo of a dotted eighth: first to the right, then to the left.
void echo(const Bus& in, Bus& out, double feedback, double wet) {
  const std::size_t d = kStep * 3;
  std::vector<double> el(kFrames, 0.0), er(kFrames, 0.0);
  for (std::size_t i = d; i < el.size(); ++i) {
    const double mono = 0.5 * (in.l[i - d] + in.r[i - d]);
    er[i] = mono + el[i - d] * feedback;
    el[i] = er[i - d] * feedback;
  }
  for (std::size_t i = 0; i < el.size(); ++i) {
    out.l[i] += el[i] * wet;
    out.r[i] += er[i] * wet;
  }
}

void compose(Track& tr) {
  const int beat = kBeat;
  // Drums: in from bar 1, the last bar a rising roll into the cut.
  for (int b = 4; b < 24; ++b) kick(tr, b * beat, b >= 20 ? 1.0 : 0.95);
  kick(tr, 23 * beat + 2 * kStep, 0.8);
  for (int b = 5; b < 20; b += 2) clap(tr, b * beat, 0.55, 1.0);
  for (int b = 2; b < 24; ++b)
    for (int s = 0; s < 4; ++s) {
      const int at = b * beat + s * kStep;
      if (b < 4 && s != 2) continue;
      if (s == 2)
        hat(tr, at, 0.32, 0.045, 0.15);
      else
        hat(tr, at, s == 0 ? 0.12 : 0.18, 0.012, -0.25);
    }
  crash(tr, 4 * beat, 0.3);
  crash(tr, 12 * beat, 0.22);
  swell(tr, 2 * beat, 4 * beat);
  for (int k = 0; k < 16; ++k) {  // beats 20 and 21 in sixteenths
    const double x = k / 31.0;
    clap(tr, 20 * beat + k * kStep, 0.18 + 0.3 * x, 1.0 + 0.25 * x);
  }
  for (int k = 0; k < 16; ++k) {  // then 22 and 23 in thirty-seconds
    const double x = (16 + k) / 31.0;
    clap(tr, 22 * beat + k * kStep / 2, 0.18 + 0.34 * x, 1.0 + 0.3 * x);
  }
  riser(tr, 16 * beat, kFrames);

  // Bass: rolling off-beat sixteenths, the octave on the third.
  for (int b = 4; b < 24; ++b) {
    const int root = kRoot[b / 4];
    for (int s = 1; s < 4; ++s) {
      const double bright = 0.25 + 0.75 * progress(b * beat);
      bass(tr, b * beat + s * kStep, kStep * 8 / 10, root + (s == 2 ? 12 : 0), 0.5, bright);
    }
  }
  bass(tr, 2 * beat + 2 * kStep, kStep * 2, kRoot[0], 0.25, 0.1);
  bass(tr, 3 * beat + 2 * kStep, kStep * 2, kRoot[0] + 12, 0.25, 0.2);

  // Pad: one chord a bar, opening up as the piece goes on.
  for (int bar = 0; bar < 6; ++bar) {
    const int at = bar == 0 ? kSilent : bar * kBar;
    pad(tr, at, (bar + 1) * kBar - at, kChord[bar], 0.15 + 0.85 * bar / 5.0);
  }

  // Arpeggio over the chord in sixteenths, panned left and right in turn.
  constexpr int kShape[8] = {0, 1, 2, 3, 2, 1, 4, 1};
  // The last two beats go twice as fast.
  for (int h = 0; h < 16; ++h) {
    const int* c = kChord[5];
    const int tones[4] = {c[0] + 12, c[1] + 12, c[2] + 12, c[0] + 24};
    const int at = 22 * beat + h * kStep / 2;
    pluck(tr, at, tones[h % 4] + (h >= 8 ? 12 : 0), 0.7 + 0.02 * h, 1.0, h % 2 ? 0.45 : -0.45);
  }
  for (int s = 0; s < 88; ++s) {
    const int bar = s / 16;
    const int* c = kChord[bar];
    const int tones[5] = {c[0] + 12, c[1] + 12, c[2] + 12, c[0] + 24, c[2]};
    const int note = tones[kShape[s % 8]];
    const double open = 0.1 + 0.9 * progress(s * kStep);
    const double vel = (s % 4 == 0 ? 1.0 : 0.75) * (s < 16 ? 0.5 + s / 32.0 : 1.0);
    const int at = s == 0 ? kSilent : s * kStep;
    pluck(tr, at, note, vel, open, s % 2 ? 0.35 : -0.35);
  }

  // Lead from bar 3: a call over G, its answer over F, then a climb over E.
  struct Note {
    int step, len, midi;
  };
  constexpr Note kMelody[] = {{48, 3, 74}, {51, 3, 71}, {54, 2, 67}, {56, 4, 74}, {60, 2, 72},
                              {62, 2, 71}, {64, 3, 72}, {67, 3, 69}, {70, 2, 65}, {72, 4, 77},
                              {76, 2, 76}, {78, 2, 74}, {80, 3, 76}, {83, 3, 80}, {86, 2, 83},
                              {88, 2, 83}, {90, 2, 86}, {92, 2, 88}, {94, 2, 92}};
  for (const Note& n : kMelody)
    leadNote(tr, n.step * kStep, n.len * kStep - 300, n.midi, n.step >= 80 ? 1.1 : 1.0);
}

// Gain that dips after each kick, so bass and chords make room for it.
std::vector<double> ducking(const std::vector<int>& kicks) {
  std::vector<double> g(kFrames, 1.0);
  for (int at : kicks)
    for (int n = 0; n < kBeat && at + n < kFrames; ++n) {
      const double t = static_cast<double>(n) / kRate;
      const double dip = 0.65 * xexp(-t / 0.11) * clamp01(t / 0.004 + 0.3);
      double& v = g[static_cast<std::size_t>(at + n)];
      if (1.0 - dip < v) v = 1.0 - dip;
    }
  return g;
}

double softClip(double x, double knee) {
  const double a = x < 0.0 ? -x : x;
  if (a <= knee) return x;
  const double y = knee + (1.0 - knee) * xtanh((a - knee) / (1.0 - knee));
  return x < 0.0 ? -y : y;
}

}  // namespace

int main() {
  Track tr;
  compose(tr);

  Bus mix;
  Bus fxWet;
  echo(tr.fx, fxWet, 0.38, 0.45);
  echo(tr.lead, fxWet, 0.3, 0.3);
  for (std::size_t i = 0; i < fxWet.l.size(); ++i) {
    tr.send.l[i] += 0.3 * (tr.fx.l[i] + tr.lead.l[i]);
    tr.send.r[i] += 0.3 * (tr.fx.r[i] + tr.lead.r[i]);
  }
  reverb(tr.send, mix, 0.55);
  const std::vector<double> duck = ducking(tr.kicks);
  for (std::size_t i = 0; i < mix.l.size(); ++i) {
    const double g = duck[i];
    mix.l[i] += tr.drums.l[i] + g * (tr.music.l[i] + tr.fx.l[i] + fxWet.l[i]) + tr.lead.l[i];
    mix.r[i] += tr.drums.r[i] + g * (tr.music.r[i] + tr.fx.r[i] + fxWet.r[i]) + tr.lead.r[i];
  }

  // Off DC below 20 Hz, which the reverb and echo would otherwise pile up.
  for (std::vector<double>* ch : {&mix.l, &mix.r}) {
    double x1 = 0.0, y1 = 0.0;
    for (double& v : *ch) {
      const double y = v - x1 + 0.99715 * y1;
      x1 = v;
      y1 = y;
      v = y;
    }
  }

  // A fixed gain into a soft knee: the loudness stays where it was set and
  // the rare drum peak is rounded off rather than clipped.
  constexpr double kGain = 0.47;
  constexpr double kKnee = 0.55;
  constexpr double kCeiling = 0.8;  // about -1.9 dBFS, headroom for the encoder
  double before = 0.0;
  for (std::size_t i = 0; i < mix.l.size(); ++i)
    for (double* v : {&mix.l[i], &mix.r[i]}) {
      const double x = *v * kGain / kCeiling;
      before = x > before ? x : (-x > before ? -x : before);
      *v = softClip(x, kKnee) * kCeiling;
    }
  std::fprintf(stderr, "musicgen: peak into the knee %.3f of the ceiling\n", before);

  std::vector<unsigned char> out(static_cast<std::size_t>(kFrames) * 4, 0);
  for (std::size_t i = kSilent; i < mix.l.size(); ++i)
    for (int s = 0; s < 2; ++s) {
      const double v = (s ? mix.r[i] : mix.l[i]) * 32767.0;
      const auto q = static_cast<std::int16_t>(xfloor(v + 0.5));
      const auto u = static_cast<std::uint16_t>(q);
      out[i * 4 + static_cast<std::size_t>(s) * 2] = static_cast<unsigned char>(u & 0xFF);
      out[i * 4 + static_cast<std::size_t>(s) * 2 + 1] = static_cast<unsigned char>(u >> 8);
    }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) {
    std::fprintf(stderr, "musicgen: write failed\n");
    return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
