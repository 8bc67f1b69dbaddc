// The subset's calls that a face answers whole, passed to its hooks.
#include "platform/posix/facehooks.h"

void WINAPI Sleep(DWORD milliseconds) { facesleep(milliseconds); }

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  return facemessagebox(owner, text, caption, type);
}

// No argument is checked here and the result goes back unchanged, so the face itself has to reject
// a null device or format and a second open.
MMRESULT WINAPI waveOutOpen(LPHWAVEOUT device, UINT id, LPCWAVEFORMATEX format, DWORD_PTR callback,
                            DWORD_PTR instance, DWORD flags) {
  return facewaveopen(device, id, format, callback, instance, flags);
}

MMRESULT WINAPI waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  return facewaveprepare(device, header, size);
}

MMRESULT WINAPI waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  return facewaveunprepare(device, header, size);
}

// The caller's own header goes through, not a copy, so flags the face sets in it are the ones
// waveheaderflags reads.
MMRESULT WINAPI waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  return facewavewrite(device, header, size);
}

MMRESULT WINAPI waveOutReset(HWAVEOUT device) { return facewavereset(device); }

MMRESULT WINAPI waveOutClose(HWAVEOUT device) { return facewaveclose(device); }
