/*
 * Plays the show one frame per drawframe call: the primary surface is locked, drawphase paints for
 * the current showphase, both ticks advance, and the surface is unlocked and flipped. A phase ends
 * by resetting phasetick and setting showphase, so time is counted in frames. Flips alternate two
 * buffers, so pictures and dots are drawn again each frame.
 */
#include "show/sequencer.h"

#include <cstring>

#include "assets/assets.h"
#include "show/demo.h"
#include "show/display.h"
#include "show/rand.h"

std::int32_t showphase = 0;
std::int32_t phasetick = 0;
// Runs on from the slide into the progress phase, unlike phasetick, so nextdot holds good across
// both.
std::int32_t slidetick = 0;
std::int32_t dotcount = 0;
std::int32_t nextdot = 0;

namespace {

constexpr std::int32_t striplength = 16384;
// Half of striplength: each strip starts halfway into the source of the one before.
constexpr std::int32_t stripsource = 8192;

void banner(const DDSURFACEDESC& desc, std::int32_t brightness) {
  blitgray(static_cast<std::uint16_t*>(desc.lpSurface), bannerpic, 0, 380, 640, 90, desc.lPitch,
           brightness, 0);
}

void logo(const DDSURFACEDESC& desc, slideposition at) {
  blitgray(static_cast<std::uint16_t*>(desc.lpSurface), logopic, at.x, 0, 80, 80, desc.lPitch, 256,
           at.s);
}

void dotstep(const DDSURFACEDESC& desc) {
  if (slidetick == nextdot) {
    ++dotcount;
    nextdot = slidetick + crt::rand() % 80;
    if (dotcount == 4) musicon.fetch_add(1, std::memory_order_relaxed);
  }
  const std::uint16_t white = grayramp[255];
  auto* const top = static_cast<std::uint16_t*>(desc.lpSurface) + 470 * (desc.lPitch / 2);
  auto* const bottom = top + desc.lPitch / 2;
  // Each pair takes 12 columns, so the 20th ends at column 235.
  for (std::int32_t i = 0; i < 2 * dotcount; ++i) {
    top[6 * i] = top[6 * i + 1] = white;
    bottom[6 * i] = bottom[6 * i + 1] = white;
  }
  if (dotcount == 20) {
    phasetick = 0;
    slidetick = 0;
    showphase = phasedump;
    // Hands the generator over to the pump: the show has drawn its last value.
    noiseon.fetch_add(1, std::memory_order_release);
  }
}

void dump(const DDSURFACEDESC& desc) {
  const std::int32_t k = phasetick;
  const std::int32_t j = slidetick;
  // Stops before a strip would pass row 480: at a pitch of 1280, k = 36 ends at byte 606208 of
  // 614400, k = 37 would reach 622592.
  if (static_cast<std::int64_t>(k + 1) * striplength >
      static_cast<std::int64_t>(desc.lPitch) * 480) {
    phasetick = 0;
    showphase = phasefinal;
    return;
  }
  copyimagebytes(static_cast<unsigned char*>(desc.lpSurface) + striplength * k, imagebase,
                 static_cast<std::size_t>(stripsource) * j, striplength);
}

void drawphase(const DDSURFACEDESC& desc) {
  switch (showphase) {
    case phaseblack:
      std::memset(desc.lpSurface, 0, static_cast<std::size_t>(desc.dwHeight) * desc.lPitch);
      // drawframe increments after this reset, so later phases start at tick 1: black lasts 61
      // frames (0 to 60), the fade 127.
      if (phasetick == 60) {
        phasetick = 0;
        showphase = phasefadein;
      }
      break;
    case phasefadein:
      banner(desc, phasetick);
      if (phasetick == 127) {
        phasetick = 0;
        slidetick = 0;
        showphase = phaseslide;
        nextdot = crt::rand() % 80;
      }
      break;
    case phaseslide:
      banner(desc, phasetick + 128);
      logo(desc, slideat(slidetick));
      if (phasetick == 127) {
        phasetick = 0;
        showphase = phaseprogress;
      }
      dotstep(desc);
      break;
    case phaseprogress:
      banner(desc, 256);
      logo(desc, {560, 0});
      dotstep(desc);
      break;
    case phasedump:
      dump(desc);
      break;
    default:
      break;
  }
}

}  // namespace

// The eased slide in integers: f = 5(128 - t)^2 / 1024 pixels from column 560,
// its whole part the column and its fraction, in 1/256, the shift.
slideposition slideat(std::int32_t t) {
  // Frame 1 gives 5 * 16129 = 80645, so x = 638 and s = 193. As x never falls below 560, the 80
  // wide logo reaches the right edge and covers its earlier position without erasing.
  const std::int32_t d = (128 - t) * (128 - t);
  return {560 + 5 * d / 1024, (5 * d % 1024) / 4};
}

void drawframe() {
  do {
    DDSURFACEDESC desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    HRESULT result = primarysurface->Lock(nullptr, &desc, DDLOCK_WRITEONLY, nullptr);
    if (result == DDERR_SURFACELOST) {
      primarysurface->Unlock(nullptr);
      primarysurface->Restore();
      result = primarysurface->Lock(nullptr, &desc, DDLOCK_WRITEONLY, nullptr);
    }
    // The only way out of the final phase's loop; the posted quit then ends the message loop.
    if (result != DD_OK) {
      primarysurface->Unlock(nullptr);
      PostQuitMessage(0);
      return;
    }
    drawphase(desc);
    ++phasetick;
    ++slidetick;
    primarysurface->Unlock(nullptr);
    primarysurface->Flip(nullptr, DDFLIP_WAIT);
    // The last phase never goes back to the message loop: it flips whatever
    // the dump left until a lock fails, and the window's messages wait
    // unread. That is the show's own ending, not a lost break.
  } while (showphase == phasefinal);
}
