#!/bin/sh
# Runs a Windows program under Wine, in a Wine prefix of the build folder
# (KAV_WINEPREFIX, or ./wineprefix), quietly. Used as CMake's
# CMAKE_CROSSCOMPILING_EMULATOR.
set -eu
: "${KAV_WINEPREFIX:=$(pwd)/wineprefix}"
WINEPREFIX=$KAV_WINEPREFIX
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || true
fi
exec wine "$@"
