#!/usr/bin/env bash
# The 32-bit Windows program, amberquillon-win32.exe, through the same
# end-to-end run as the 64-bit one, in a 32-bit Wine prefix (displays :93, :94).
AQ_WIN_ARCH=i686 exec bash "$(dirname "$0")/wine.sh" "$@"
