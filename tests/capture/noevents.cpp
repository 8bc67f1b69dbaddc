// The capture program as on a system with no handles left: its link sends
// every CreateEventA here (tests/linkseams.cmake), and no event can be made.
#include "platform/platform.h"

HANDLE WINAPI noevent(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR) __asm__(AQ_WRAP_CREATEEVENT);
HANDLE WINAPI noevent(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR) { return nullptr; }
