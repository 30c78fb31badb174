#!/bin/sh
# A Wine session's prefix is its own: a file and a registry key that a
# session writes never reach the run's prefix (KAV_WINE_TEMPLATE), which
# every other Windows test starts from, and the session leaves no folder
# behind. Runs inside private-network.sh.
# Usage: wine_session_test.sh WINE-RUN
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/testlib.sh"
wine_run=$1
: "${KAV_WINE_TEMPLATE:?KAV_WINE_TEMPLATE names the run's Wine prefix}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mark=kav-session-test-$$
# Inside the session: its prefix's path, the file, the key (in the registry's
# files once the server has written them), and a line that it got that far.
sh "$here/wine-session.sh" sh -c '
    set -e
    printf "%s\n" "$KAV_WINEPREFIX" >"$1/prefix"
    echo mark >"$KAV_WINEPREFIX/drive_c/$2.txt"
    sh "$3" reg add "HKCU\\Software\\$2" /v Mark /d yes /f >/dev/null 2>&1
    sh "$4/wine-session.sh" --restart
    grep -q "$2" "$KAV_WINEPREFIX/user.reg"
    echo written >"$1/written"
' session "$work" "$mark" "$wine_run" "$here"
check "the session wrote its file and its registry key" [ -f "$work/written" ]
check "the session's file is not in the run's prefix" [ ! -e "$KAV_WINE_TEMPLATE/drive_c/$mark.txt" ]
check "the session's key is not in the run's prefix" sh -c '! grep -q "$1" "$2"/*.reg' - "$mark" "$KAV_WINE_TEMPLATE"
check "the session's folder is gone" sh -c '[ -s "$1" ] && [ ! -e "$(dirname "$(cat "$1")")" ]' - "$work/prefix"
summary
