#!/bin/sh
# A Wine prefix and a Wine server of a test's own, in the test's private
# network namespace:
#
#   wine-session.sh --template     makes the run's prefix (KAV_WINE_TEMPLATE)
#   wine-session.sh COMMAND...     runs COMMAND with a copy of it
#   wine-session.sh --restart      (within COMMAND) ends the copy's server,
#                                  which writes the registry to its files,
#                                  and starts it again
#
# Wine creates a program's sockets in its server, not in the program: a
# program talks over the network of the namespace its server was started in.
# So a server may serve one namespace only, and one prefix has one server.
# Each test that runs Windows programs therefore gets a copy of the prefix
# made once per run (copying is much cheaper than making a new prefix), and
# one server for all its Windows programs, started here, in the test's
# namespace, and kept running until COMMAND ends (not started again by every
# program).
# COMMAND sees the copy as KAV_WINEPREFIX; it is removed afterwards.
#
# Both forms must run inside tests/private-network.sh. KAV_WINE_TEMPLATE
# names the prefix to make or copy; the copies go beside it, in
# KAV_WINE_TEMPLATE.sessions.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
: "${KAV_WINE_TEMPLATE:?KAV_WINE_TEMPLATE names the Wine prefix made once per run}"
if [ "${KAV_TEST_PRIVATE_NETWORK:-}" != 1 ]; then
    echo "wine-session.sh: runs only inside tests/private-network.sh" >&2
    exit 2
fi
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG WINEDLLOVERRIDES

# stop_server PREFIX: ends the prefix's server, which writes the registry
# to its files as it goes.
stop_server() {
    WINEPREFIX=$1 wineserver -k 2>/dev/null || true
    WINEPREFIX=$1 wineserver -w 2>/dev/null || true
}

# start_server PREFIX: the server, kept running, and the prefix's services
# (which live as long as it does), started by a program whose output is
# nobody's: services started by a test's program would hold its output open.
start_server() {
    WINEPREFIX=$1 wineserver -p
    KAV_WINEPREFIX=$1 sh "$here/../tools/wine-run.sh" cmd /c exit 0 </dev/null >/dev/null 2>&1
}

if [ "${1:-}" = --restart ]; then
    [ $# -eq 1 ] || { echo "usage: wine-session.sh --restart" >&2; exit 2; }
    : "${KAV_WINEPREFIX:?wine-session.sh --restart runs within a session}"
    stop_server "$KAV_WINEPREFIX"
    start_server "$KAV_WINEPREFIX"
    exit 0
fi

if [ "${1:-}" = --template ]; then
    [ $# -eq 1 ] || { echo "usage: wine-session.sh --template" >&2; exit 2; }
    # A prefix left half made by an interrupted run is made again, and so is
    # one that another version of Wine made: each copy would otherwise be
    # brought up to date as it starts.
    version=$(wine --version 2>/dev/null)
    if [ "$(cat "$KAV_WINE_TEMPLATE/.made" 2>/dev/null)" != "$version" ]; then
        rm -rf "$KAV_WINE_TEMPLATE"
        KAV_WINEPREFIX=$KAV_WINE_TEMPLATE sh "$here/../tools/wine-run.sh" cmd /c exit 0
        stop_server "$KAV_WINE_TEMPLATE"
        [ -f "$KAV_WINE_TEMPLATE/system.reg" ] || { echo "wine-session.sh: Wine made no prefix" >&2; exit 1; }
        echo "$version" >"$KAV_WINE_TEMPLATE/.made"
    fi
    exit 0
fi
[ $# -gt 0 ] || { echo "usage: wine-session.sh COMMAND..." >&2; exit 2; }
[ -f "$KAV_WINE_TEMPLATE/.made" ] || { echo "wine-session.sh: no prefix at $KAV_WINE_TEMPLATE (wine-session.sh --template)" >&2; exit 1; }

mkdir -p "$KAV_WINE_TEMPLATE.sessions"
session=$(mktemp -d "$KAV_WINE_TEMPLATE.sessions/XXXXXX")
prefix=$session/prefix
trap 'stop_server "$prefix"; rm -rf "$session"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
cp -a "$KAV_WINE_TEMPLATE" "$prefix"
KAV_WINEPREFIX=$prefix
export KAV_WINEPREFIX
start_server "$prefix"
status=0
"$@" || status=$?
exit $status
