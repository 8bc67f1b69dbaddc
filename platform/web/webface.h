// The web face's own seams: the cooperative machine its threads run on and
// the page's functions (page.js, through library.js) that the face calls.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// ---- the machine (webkernel.cpp) --------------------------------------------
// The show and its audio thread are fibers taking turns on the page's one
// thread; whenever both wait, the browser runs its events, frames and timers.

// What a waiting fiber may go on for besides its object and its deadline.
using webcondition = bool (*)();
// Runs entry as the show's fiber to its end, the browser in between.
int webrun(int (*entry)());
// Parks the calling fiber until object is signalled, until() holds or the
// clock reaches deadline (webnow() milliseconds); true if the object was.
bool webwait(HANDLE object, webcondition until, double deadline);
double webnow();
// Lets every other fiber that is ready run first, as far as it goes.
void webyield();

// ---- the wave device's clock (webaudio.cpp) ----------------------------------
// While the show flips, the device keeps the flips' time: flip (0 the first
// of the display) is about to be shown, so the clock stands at its end.
void webwavefollowflips();
void webwaveflip(std::uint64_t flip);
// The first picture is on the screen: the worklet starts playing with it.
void webwavestart();
// No display any more: the clock runs on the page's own time.
void webwavefreerun();
// Moves a free-running clock on; called by the scheduler before every turn.
void webwavepoll();
// Blocks the device has finished since it was opened: a Sleep ends early
// when this changes, as the pump sleeps only to wait for a block.
std::uint64_t webwavefinished();
// webimage.cpp: takes the program's file as the page loaded it, for the dump.
void webloadimage();

extern "C" {
// ---- the page (library.js) ---------------------------------------------------
// Gives the browser its turn: back after ms (none if negative), at the next
// animation frame if one was asked for, or at once on any page event.
void aqidle(double milliseconds);
double aqnow();
// Asks for the next animation frame; its count and time stamp once it came.
void aqwantframe();
std::uint32_t aqframecount();
double aqframetime();
// Shows the 640 x 480 5-6-5 picture as it is; the page widens it if it must.
void aqpresent(const std::uint16_t* pixels, std::uint32_t flips, std::uint32_t missed);
// Whether the show has lost the screen (the tab hidden, full screen left),
// and whether the page has it back.
int aqscreenlost();
int aqscreenback();
void aqsetcursor(int shown);
// The wave device: whether there is one, a block to play, the queue dropped.
int aqwaveopen();
void aqwavesend(const void* bytes, std::uint32_t length);
std::uint32_t aqwaveplayed();              // blocks the worklet has played out
void aqwavestart();                        // it holds what it has until told to play
void aqwavecaughtup(std::uint32_t times);  // the clock caught up with it
void aqwavereset(std::uint32_t newest);    // the worklet drops its newest blocks
void aqwaveclose();
// A message box on the page, and whether it is still up.
void aqboxshow(const char* caption, const char* text);
int aqboxup();
// The program's file as loaded, and the end of the program.
std::uint32_t aqimagelength();
void aqimagecopy(void* to);
void aqended(int status);
// Keeps the module alive past main's first return (at its first wait).
void aqholdruntime();
}
