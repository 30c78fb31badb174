#!/bin/sh
# make test's closing table (tools/test-times.sh): each part's wall time and
# status, the ten slowest tests of ctest's JUnit files, and the machine's
# processor time since the first part, from a /proc/stat of the test's own.
# Usage: test_times_test.sh SOURCE_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/testlib.sh"
times="sh $1/tools/test-times.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
hz=$(getconf CLK_TCK 2>/dev/null || echo 100)

# The machine's ticks when the first part starts: user nice system idle
# iowait irq softirq steal guest guest_nice.
printf 'cpu  1000 100 500 2000 0 0 0 0 0 0\ncpu0 1 2 3 4 5 6 7 8 9 10\n' >"$work/stat"
KAV_PROC_STAT=$work/stat $times mark "$work/t" setup start
# A later part's start does not move the machine's first mark.
printf 'cpu  9 9 9 9 9 9 9 9 9 9\n' >"$work/stat"
KAV_PROC_STAT=$work/stat $times mark "$work/t" build start
KAV_PROC_STAT=$work/stat $times mark "$work/t" build end 3
KAV_PROC_STAT=$work/stat $times mark "$work/t" tests start
check "a part's end notes its status" grep -q ' 3$' "$work/t/build.end"
check "a part started again has no end" sh -c '[ ! -f "$1" ]' - "$work/t/tests.end"
# Wall clocks of the test's own: setup 0-5 s, build 5-65 s (failed), tests
# from 6 s, never ended.
echo 1000 >"$work/t/setup"; echo '1005 0' >"$work/t/setup.end"
echo 1005 >"$work/t/build"; echo '1065 3' >"$work/t/build.end"
echo 1006 >"$work/t/tests"

# Eleven cases in two runs: the ten slowest, slowest first, with their run.
mkdir -p "$work/tests" "$work/win64"
{
    echo '<testsuite>'
    for n in 1 2 3 4 5 6; do echo "<testcase name=\"posix_$n\" time=\"$n.5\" status=\"run\"/>"; done
    echo '<testcase name="posix_fail" time="100.25" status="fail"><failure/></testcase>'
    echo '</testsuite>'
} >"$work/tests/junit.xml"
{
    echo '<testsuite>'
    for n in 7 8 9; do echo "<testcase name=\"win_$n\" time=\"$n.5\" status=\"run\"/>"; done
    echo '<testcase name="win_skipped" time="0.1" status="notrun"/>'
    echo '</testsuite>'
} >"$work/win64/junit.xml"

# 3,000 ticks busy of which 600 the kernel's (system 400, irq 100, softirq
# 100) and 300 at a lower priority, 1,000 idle (with iowait).
printf 'cpu  3100 400 900 2800 200 100 100 0 0 0\n' >"$work/stat"
KAV_PROC_STAT=$work/stat $times table "$work/t" "$work/tests/junit.xml" "$work/win64/junit.xml" \
    "$work/missing/junit.xml" >"$work/table.txt"
cat "$work/table.txt"
sed -n '2,4p' "$work/table.txt" >"$work/parts.txt"
printf '#   %-20s %5d s\n#   %-20s %5d s  failed (exit status 3)\n#   %-20s did not finish\n' \
    setup 5 build 60 tests >"$work/parts.want"
check "the parts in the order they started, with wall time and status" cmp -s "$work/parts.txt" "$work/parts.want"
check "ten slowest tests listed" [ "$(sed -n '/slowest/,/machine/p' "$work/table.txt" | grep -c ' s  ')" -eq 10 ]
check "the slowest first, failed, with its run" \
    sh -c 'sed -n "/slowest/{n;p}" "$1" | grep -q "^#  *100.2 s  posix_fail  *FAILED (tests)\$"' - "$work/table.txt"
check "the fastest of the ten last" sh -c 'grep " s  " "$1" | tail -n 1 | grep -q " 1.5 s  posix_1 "' - "$work/table.txt"
check "the eleventh, skipped, left out" sh -c '! grep -q win_skipped "$1"' - "$work/table.txt"
check "the other run named" grep -q ' 9.5 s  win_9  *passed (win64)$' "$work/table.txt"
want=$(printf '# the machine since the first part: %d s of processor time busy, %d s idle (busy 75 %%); of the busy time the kernel 20 %%, a lower priority 10 %%' \
    $((3000 / hz)) $((1000 / hz)))
check "the machine's time since the first part" [ "$(tail -n 1 "$work/table.txt")" = "$want" ]

# Without a /proc/stat: the same table, no machine line.
KAV_PROC_STAT=$work/none $times table "$work/t" >"$work/no-stat.txt"
check "no machine line without /proc/stat" sh -c '! grep -q machine "$1" && grep -q "did not finish" "$1"' - "$work/no-stat.txt"
KAV_PROC_STAT=$work/none $times mark "$work/u" setup start
check "no first mark of the machine without /proc/stat" sh -c '[ -f "$1/setup" ] && [ ! -f "$1/.cpu" ]' - "$work/u"
# doc: a table that make test printed, as docs/TESTING.md's one table of
# figures, written between its markers and nowhere else.
{ echo '# measured 2026-12-31 on 2 processors, commit abc1234'; cat "$work/table.txt"; } >"$work/printed.txt"
$times doc "$work/printed.txt" >"$work/figures.md"
check "doc: where it was measured" grep -qxF 'Measured 2026-12-31 on 2 processors, commit abc1234 (`tools/test-times.sh doc`).' "$work/figures.md"
check "doc: one table" [ "$(grep -c '^| What | Seconds | Status |$' "$work/figures.md")" -eq 1 ]
check "doc: a part with its seconds" grep -qxF '| part `setup` | 5 | passed |' "$work/figures.md"
check "doc: a failed part with its status" grep -qxF '| part `build` | 60 | failed (exit status 3) |' "$work/figures.md"
check "doc: a part that never ended" grep -qxF '| part `tests` | | did not finish |' "$work/figures.md"
check "doc: the slowest test with its run" grep -qxF '| test `posix_fail` (tests) | 100.2 | FAILED |' "$work/figures.md"
check "doc: every test of the ten" [ "$(grep -c '^| test ' "$work/figures.md")" -eq 10 ]
check "doc: the machine's line" grep -q '^The machine over the run: .* busy, .* idle (busy 75 %); of the busy time the kernel 20 %, a lower priority 10 %\.$' "$work/figures.md"
printf '# Testing\n\nbefore\n<!-- figures: begin -->\nold figures\n<!-- figures: end -->\nafter\n' >"$work/doc.md"
$times doc "$work/printed.txt" "$work/doc.md"
check "doc: the old figures replaced" sh -c '! grep -q "old figures" "$1"' - "$work/doc.md"
check "doc: the figures between the markers" sh -c 'sed -n "/^<!-- figures: begin -->\$/,/^<!-- figures: end -->\$/p" "$1" | sed "1d;\$d" | cmp -s - "$2"' - "$work/doc.md" "$work/figures.md"
check "doc: the rest as it was" sh -c '[ "$(head -n 4 "$1")" = "$(printf "# Testing\n\nbefore\n<!-- figures: begin -->")" ] && [ "$(tail -n 2 "$1")" = "$(printf "<!-- figures: end -->\nafter")" ]' - "$work/doc.md"
printf 'no markers\n' >"$work/plain.md"
check "doc: a document without its markers is refused and left alone" \
    sh -c '! $1 doc "$2" "$3" 2>/dev/null && [ "$(cat "$3")" = "no markers" ]' - "$times" "$work/printed.txt" "$work/plain.md"
check "doc: a file without a table is refused" sh -c '! $1 doc "$2" >/dev/null 2>&1' - "$times" "$work/plain.md"
summary
