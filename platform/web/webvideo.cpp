// The web face's display: the flipping pair (flippair.cpp) shown on the
// page's canvas, which the page scales sharp with black bars. A browser
// paints at its screen's rate (60, 120, 144 Hz, or not at all in a hidden
// tab), so each flip keeps its own 60 Hz clock (refresh.h) and shows at the
// animation frame nearest its tick. A hidden tab or leaving full screen
// loses the surface, as an exclusive mode would. The message box is the
// page's own. Window and queue come from platform/posix/winuser.cpp.
#include <cmath>
#include <cstdio>

#include "platform/posix/flippair.h"
#include "platform/posix/refresh.h"
#include "platform/web/webface.h"

namespace {

// The refresh clock counts the page's milliseconds in microseconds.
constexpr std::uint64_t countspersecond = 1000000;
constexpr int idok = 1;

struct videostate {
  refreshclock refresh;
  std::uint64_t displayflips = 0;  // flips of this display
  std::uint32_t seenframe = 0;     // the animation frame a flip last looked at
  std::uint64_t due = 0;
  std::uint32_t flips = 0;
};

videostate video;

std::uint64_t counts(double milliseconds) {
  return milliseconds > 0 ? static_cast<std::uint64_t>(std::llround(milliseconds * 1000)) : 0;
}

// The flip may show at an animation frame once its tick is nearer than the
// next frame could be: within half a period. A lost screen paints nothing.
bool framedue() {
  if (aqscreenlost()) return true;
  const std::uint32_t frame = aqframecount();
  if (frame == video.seenframe) return false;
  video.seenframe = frame;
  if (counts(aqframetime()) + video.refresh.period() / 2 >= video.due) return true;
  aqwantframe();
  return false;
}

// The sound's clock moves on with the flip first, so that the pump's turns
// for it come while this flip waits, before the show draws on. The first
// flip of a display shows at the next frame, and its clock starts there.
void waitrefresh() {
  video.seenframe = aqframecount();
  aqwantframe();
  webwaveflip(video.displayflips++);
  const bool ticking = video.refresh.running();
  video.due = ticking ? video.refresh.next() : 0;
  webwait(nullptr, framedue, INFINITY);
  const std::uint64_t shown = counts(aqframetime());
  if (ticking)
    video.refresh.advance(shown);
  else
    video.refresh.start(shown, countspersecond);
}

bool boxclosed() { return !aqboxup(); }

}  // namespace

HRESULT faceopendisplay() { return DD_OK; }
HRESULT faceexclusive() { return DD_OK; }
void facedesktop() { webwavefreerun(); }
HRESULT facesetmode() { return DD_OK; }

HRESULT facemakepair() {
  video.refresh.stop();
  video.displayflips = 0;
  webwavefollowflips();
  return DD_OK;
}

// The pump's turns for the last tick come before the next picture, as on a
// machine fast enough for both.
bool facelost() {
  webyield();
  return aqscreenlost();
}

// Back only if the page has the screen again (visible, and in full screen
// if it was).
bool faceback() { return aqscreenback(); }

// The page takes the 5-6-5 picture as it is (a GPU texture in that format
// where it can): widening it here would cost a slow device its frame.
void faceshow(const std::uint16_t* front) {
  waitrefresh();
  ++video.flips;
  aqpresent(front, video.flips, static_cast<std::uint32_t>(video.refresh.missed()));
  webwavestart();
}

void facegone() { webwavefreerun(); }
void faceclosedisplay() { webwavefreerun(); }

bool facecreatewindow(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int) { return true; }

void facepumpevents() {}

void facesetcursor(HCURSOR cursor) { aqsetcursor(cursor != nullptr); }

int facemessagebox(HWND, LPCSTR text, LPCSTR caption, UINT) {
  std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
  aqboxshow(caption ? caption : "", text ? text : "");
  webwait(nullptr, boxclosed, INFINITY);
  return idok;
}
