#!/bin/sh
# The POSIX program and the Windows program under Wine write the same script
# for the same arguments, apart from the creation time (line 2, regional
# formats) and the browser path. Runs inside private-network.sh.
# Usage: compare_builds.sh POSIX-PROGRAM WINE-RUN WINDOWS-PROGRAM
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/testlib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/posix" "$work/windows"
(cd "$work/posix" && "$1" 1234 "Evacuate level 3 now" 127.0.0.1 >out.txt)
(cd "$work/windows" && "$2" "$3" 1234 "Evacuate level 3 now" 127.0.0.1 >out.txt)
for side in posix windows; do
    sed "2d;${LINE_BROWSER}d" "$work/$side/SendPageViaKAVIIMS.js" >"$work/$side.cmp"
done
check "scripts match apart from the creation time and the browser path" cmp -s "$work/posix.cmp" "$work/windows.cmp"
check "the same number of lines" [ "$(wc -l <"$work/posix/SendPageViaKAVIIMS.js")" -eq "$(wc -l <"$work/windows/SendPageViaKAVIIMS.js")" ]
check "the same sample message" cmp -s "$work/posix/PagerMessage.json" "$work/windows/PagerMessage.json"
for side in posix windows; do
    grep -v 'sMsg=NODEJS' "$work/$side/out.txt" >"$work/$side.out"
done
check "the same console bytes" cmp -s "$work/posix.out" "$work/windows.out"
summary
