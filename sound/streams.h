// The three stream objects of the show, alive from before the entry function
// to the process's exit.
#pragma once

#include "sound/binfile.h"

extern mbinfile musicfile;
extern ntplaybinfile soundout;
extern ampegdecoder musicdecoder;
