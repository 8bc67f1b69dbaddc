#include "sound/streams.h"

// Defined together in this order: built in it before the entry function, torn
// down in reverse at exit, so the decoder goes before the stream it reads.
mbinfile musicfile;
ntplaybinfile soundout;
ampegdecoder musicdecoder;
