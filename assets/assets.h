// The show's pictures and music, linked in as constant data.
#pragma once

extern const unsigned char bannerpic[];  // 640 x 90 gray intensities
extern const int bannerpicsize;
extern const unsigned char logopic[];  // 80 x 80 gray intensities
extern const int logopicsize;
extern const unsigned char musicmp3[];  // bare MPEG-1 Layer III stream
extern const int musicmp3size;
