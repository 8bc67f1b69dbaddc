// Display faults and the window's close injected into the whole program on
// the fake, once in every phase, both threads running: what the user sees,
// how it ends, what is given back, and that nothing is touched afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "show/demo.h"
#include "show/display.h"
#include "show/sequencer.h"
#include "sound/streams.h"
#include "tests/fake/fake.h"

namespace {

enum class fault { none, restorable, unrestorable, close };

// One frame in each phase: black, fade, slide, progress, dump, hang.
constexpr int phaseframes[6] = {30, 120, 250, 700, 1040, 1100};
// The lock of this frame fails and ends every run that gets this far.
constexpr int lastframe = 1150;

struct outcome {
  int status = -1;
  std::vector<std::size_t> screens;  // what was on screen as each frame began
  int sleptafterclose = 0;           // milliseconds the program asked to wait
};

// Script state: the lock script and Sleep run on both threads' behalf.
fault kind;
int at;
bool lost;
outcome* current;
std::atomic<bool> closed;
std::atomic<int> slept;

std::size_t onscreen() {
  const auto& b = fake::screen.buffer[fake::screen.front];
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

HRESULT lockscript(int) {
  const int frame = static_cast<int>(current->screens.size());
  if (frame == lastframe) return DDERR_GENERIC;
  const bool loses = kind == fault::restorable || kind == fault::unrestorable;
  if (loses && frame == at && !lost) {
    lost = true;
    return DDERR_SURFACELOST;
  }
  if (kind == fault::unrestorable && lost) return DDERR_SURFACELOST;
  current->screens.push_back(onscreen());
  if (kind == fault::close && frame == at) {
    // A close with sound on its way: the pump's first block is queued.
    fake::waitforblocks(1);
    closed = true;
    PostMessageA(demowindow, WM_CLOSE, 0, 0);
  }
  return DD_OK;
}

outcome runwith(fault k, int frame) {
  fake::reset();
  outcome out;
  kind = k;
  at = frame;
  lost = false;
  current = &out;
  closed = false;
  slept = 0;
  fake::onlock = lockscript;
  fake::onrestore = [](int) { return kind == fault::unrestorable ? DDERR_WRONGMODE : DD_OK; };
  fake::onsleep = [](DWORD ms) {
    if (closed) slept += static_cast<int>(ms);
    fake::playblocks(1);
  };
  out.status = demomain(reinterpret_cast<HINSTANCE>(1), nullptr, nullptr, SW_SHOWDEFAULT);
  out.sleptafterclose = slept;
  return out;
}

const outcome& undisturbed() {
  static const outcome reference = runwith(fault::none, -1);
  return reference;
}

// Index of the last call of that name, or -1.
int lastcall(const std::string& name) {
  for (int i = static_cast<int>(fake::calls.size()) - 1; i >= 0; --i)
    if (fake::calls[i].name == name) return i;
  return -1;
}

bool isdisplaycall(const std::string& name) {
  return name == "Lock" || name == "Unlock" || name == "Restore" || name == "Flip" ||
         name == "SetCooperativeLevel" || name == "ReleasePrimary" || name == "ReleaseDraw" ||
         name == "GetPixelFormat" || name == "CreateSurface" || name == "DirectDrawCreate";
}

// The display calls from the one at `from` on, by name.
std::vector<std::string> displaycallsfrom(int from) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < fake::calls.size(); ++i)
    if (isdisplaycall(fake::calls[i].name)) out.push_back(fake::calls[i].name);
  return out;
}

// Common to every end: status 0, no message, display and device given back
// once, in order, and the device's last word is its close.
void expectorderlyend(const outcome& out, const char* what) {
  EXPECT_EQ(out.status, 0) << what;
  EXPECT_TRUE(fake::boxes.empty()) << what;
  EXPECT_EQ(ddobject, nullptr) << what;
  EXPECT_EQ(primarysurface, nullptr) << what;
  EXPECT_FALSE(fake::wave.open) << what;
  EXPECT_FALSE(soundout.iswriting()) << what;
  EXPECT_EQ(stopevent, nullptr) << what;  // the pump ended and closed it
  EXPECT_EQ(fake::countcalls("waveOutClose"), 1) << what;
  EXPECT_EQ(fake::countcalls("ReleasePrimary"), 1) << what;
  EXPECT_EQ(fake::countcalls("ReleaseDraw"), 1) << what;
  EXPECT_EQ(static_cast<std::size_t>(lastcall("waveOutClose")), fake::calls.size() - 1) << what;
  EXPECT_LT(lastcall("waveOutWrite"), lastcall("waveOutReset")) << what;
  // From the last lock on: its unlock, the cooperative level back, the
  // surface and the object released, and nothing else on the display.
  const std::vector<std::string> tail = displaycallsfrom(lastcall("Lock") + 1);
  const std::vector<std::string> want = {"Unlock", "SetCooperativeLevel", "ReleasePrimary",
                                         "ReleaseDraw"};
  if (kind == fault::close && at < phaseframes[5]) {
    // The close came between frames: the last lock drew a whole frame.
    const std::vector<std::string> drawn = {"Unlock", "Flip", "SetCooperativeLevel",
                                            "ReleasePrimary", "ReleaseDraw"};
    EXPECT_EQ(tail, drawn) << what;
  } else {
    EXPECT_EQ(tail, want) << what;
  }
  EXPECT_EQ(fake::callsnamed("SetCooperativeLevel").back().b,
            static_cast<std::intptr_t>(DDSCL_NORMAL))
      << what;
}

TEST(faults, restorableLossInEachPhaseShowsTheSameScreens) {
  const outcome& reference = undisturbed();
  ASSERT_EQ(reference.screens.size(), static_cast<std::size_t>(lastframe));
  ASSERT_EQ(reference.status, 0);
  for (int p = 0; p < 6; ++p) {
    const std::string what = "phase " + std::to_string(p);
    const outcome out = runwith(fault::restorable, phaseframes[p]);
    EXPECT_EQ(fake::screen.restores, 1) << what;
    EXPECT_EQ(fake::screen.flips, lastframe) << what;
    EXPECT_TRUE(out.screens == reference.screens) << what;
    expectorderlyend(out, what.c_str());
  }
}

TEST(faults, unrestorableLossInEachPhaseEndsQuietly) {
  const outcome& reference = undisturbed();
  for (int p = 0; p < 6; ++p) {
    const std::string what = "phase " + std::to_string(p);
    const int frame = phaseframes[p];
    const outcome out = runwith(fault::unrestorable, frame);
    EXPECT_EQ(fake::screen.restores, 1) << what;
    EXPECT_EQ(fake::screen.flips, frame) << what;
    ASSERT_EQ(out.screens.size(), static_cast<std::size_t>(frame)) << what;
    EXPECT_TRUE(std::equal(out.screens.begin(), out.screens.end(), reference.screens.begin()))
        << what;
    // The failed retry is the last lock; the frame is neither drawn nor counted.
    const std::vector<std::string> display = displaycallsfrom(0);
    const std::vector<std::string> end(display.end() - 8, display.end());
    const std::vector<std::string> want = {"Lock",           "Unlock",     "Restore",
                                           "Lock",           "Unlock",     "SetCooperativeLevel",
                                           "ReleasePrimary", "ReleaseDraw"};
    EXPECT_EQ(end, want) << what;
    expectorderlyend(out, what.c_str());
  }
}

TEST(faults, closeBeforeTheCrashEndsAfterThatFrameWithTheQueuePlayed) {
  for (int p = 0; p < 5; ++p) {
    const std::string what = "phase " + std::to_string(p);
    const int frame = phaseframes[p];
    const outcome out = runwith(fault::close, frame);
    // The frame under way is finished, and no other is begun.
    EXPECT_EQ(fake::screen.flips, frame + 1) << what;
    EXPECT_EQ(static_cast<int>(out.screens.size()), frame + 1) << what;
    // Every block queued was heard, none cut off, within a bounded wait.
    EXPECT_GT(fake::countcalls("waveOutWrite"), 0) << what;
    EXPECT_EQ(fake::wave.played.size(),
              static_cast<std::size_t>(fake::countcalls("waveOutWrite")) * 9216)
        << what;
    EXPECT_LE(out.sleptafterclose, 500) << what;
    expectorderlyend(out, what.c_str());
  }
}

TEST(faults, closeDuringTheHangWaitsForTheFailedLock) {
  const outcome out = runwith(fault::close, phaseframes[5]);
  EXPECT_EQ(fake::screen.flips, lastframe);
  EXPECT_EQ(static_cast<int>(out.screens.size()), lastframe);
  EXPECT_EQ(fake::wave.played.size(),
            static_cast<std::size_t>(fake::countcalls("waveOutWrite")) * 9216);
  expectorderlyend(out, "hang");
}

}  // namespace
