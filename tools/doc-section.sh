#!/bin/sh
# Writes a generated part of a document:
#
#   sh tools/doc-section.sh DOCUMENT NAME FILE
#
# replaces what stands between the lines "<!-- NAME: begin -->" and
# "<!-- NAME: end -->" of DOCUMENT with FILE's lines, leaving the rest as it
# was; refused (exit 2, DOCUMENT untouched) unless DOCUMENT has one of each.
# tools/test-times.sh (TESTING.md's figures) and tools/soak-table.sh
# (bench/README.md's) write their tables so, never by hand.
set -eu
[ $# -eq 3 ] || { echo "usage: doc-section.sh DOCUMENT NAME FILE" >&2; exit 2; }
begin="<!-- $2: begin -->"
end="<!-- $2: end -->"
if [ "$(grep -cxF "$begin" "$1")" != 1 ] || [ "$(grep -cxF "$end" "$1")" != 1 ]; then
    echo "doc-section: $1 needs one line $begin and one line $end" >&2
    exit 2
fi
new=$(mktemp "$1.XXXXXX")
awk -v begin="$begin" -v end="$end" -v part="$3" '
    $0 == begin { print; while ((getline line < part) > 0) print line; skip = 1; next }
    $0 == end { skip = 0 }
    !skip' "$1" >"$new"
mv "$new" "$1"
