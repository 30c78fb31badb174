#!/bin/sh
# make desk-soak's figures as bench/README.md's table (tools/soak-table.sh):
# each case's time and, where it has one, its goal and verdict, written
# between the document's markers and nowhere else.
# Usage: soak_table_test.sh SOURCE_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/testlib.sh"
table="sh $1/tools/soak-table.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/desk-soak.log" <<'LOG'
11: # \# CALL-OUT-TIME 10 pagers in one session: 24.1 s (2.4 s a pager; goal 25 s: met)
11: ok 7 - a call-out of 10 pagers in one session
11: # \# CALL-OUT-TIME 10 pagers with two faults: 34.1 s
11: # \# JOIN-TIME the last of 8 pages asked within 1 s, saved after: 26.5 s (goal 25 s: MISSED)
LOG
$table "$work/desk-soak.log" >"$work/figures.md"
check "where it was measured" grep -q '^Measured [0-9-]* on [0-9]* processors, commit .* (`tools/soak-table.sh`)\.$' "$work/figures.md"
check "a call-out with its goal met" grep -qxF '| 10 pagers in one session | 24.1 s | 25 s, met |' "$work/figures.md"
check "a call-out without a goal" grep -qxF '| 10 pagers with two faults | 34.1 s | - |' "$work/figures.md"
check "a join case that missed its goal" grep -qxF '| the last of 8 pages asked within 1 s, saved after | 26.5 s | 25 s, MISSED |' "$work/figures.md"
check "one row a figure" [ "$(grep -c '^| [^C-]' "$work/figures.md")" -eq 3 ]
printf '# Benchmarks\n\nbefore\n<!-- desk-soak: begin -->\nold figures\n<!-- desk-soak: end -->\nafter\n' >"$work/doc.md"
$table "$work/desk-soak.log" "$work/doc.md"
check "the figures between the markers, the rest as it was" sh -c '[ "$(cat "$1")" = "$(printf "# Benchmarks\n\nbefore\n<!-- desk-soak: begin -->\n%s\n<!-- desk-soak: end -->\nafter" "$(cat "$2")")" ]' - "$work/doc.md" "$work/figures.md"
printf 'no markers\n' >"$work/plain.md"
check "a document without its markers is refused and left alone" \
    sh -c '! $1 "$2" "$3" 2>/dev/null && [ "$(cat "$3")" = "no markers" ]' - "$table" "$work/desk-soak.log" "$work/plain.md"
check "a log without figures is refused" sh -c '! $1 "$2" >/dev/null 2>&1' - "$table" "$work/plain.md"
summary
