#!/bin/sh
# The figures of bench/README.md: generation time against message size
# (Google Benchmark), a default run against a C program doing the same
# durable work and against /bin/true (bench/paired.c: paired runs side by
# side) and peak memory (/usr/bin/time -v), each checked against its target.
#   sh bench/run.sh BUILD   (a Release build configured with -DKAV_BENCH=ON;
#                            `make bench` does all of it)
# Runs inside tests/private-network.sh, like every run of the program here.
set -eu
build=$(cd "$1" && pwd)
exe=$build/Generate_SendPageViaKAVIIMS
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
missed=0

echo "== Machine"
echo "$(uname -srm); $(nproc) CPUs; $(lscpu | sed -n 's/^Model name: *//p' | head -n 1)"
echo "$(c++ --version | head -n 1)"
# The program's texts are converted from the locale's character set when it
# is not UTF-8 (or the C locale's ASCII): the locale is part of what is timed.
echo "locale: LC_ALL=${LC_ALL:-} LC_CTYPE=${LC_CTYPE:-} LC_TIME=${LC_TIME:-} LANG=${LANG:-}; character set $(locale charmap 2>/dev/null)"

echo "== Generation against message size"
"$build/bench/bench_generator" --benchmark_min_time=0.5 --benchmark_out="$work/bench.json" \
    --benchmark_out_format=json
# Linear: doubling the message from 65 536 to 131 071 bytes takes at most
# 2.5 times as long (linear growth gives 2, quadratic 4). Both sizes are past
# the point where the fixed text dominates.
cpu_time() {  # cpu_time NAME SIZE: nanoseconds per iteration
    sed -n "/\"name\": \"$1\/$2\"/,/cpu_time/p" "$work/bench.json" |
        sed -n 's/.*"cpu_time": \([0-9.e+-]*\).*/\1/p'
}
for name in BM_Escape BM_BuildScript; do
    ratio=$(awk -v a="$(cpu_time "$name" 131071)" -v b="$(cpu_time "$name" 65536)" 'BEGIN { printf "%.2f", a / b }')
    if awk -v r="$ratio" 'BEGIN { exit !(r <= 2.5) }'; then verdict=met; else verdict=MISSED; missed=1; fi
    echo "$name: time at 131071 bytes / time at 65536 bytes = $ratio: linear target $verdict"
done

echo "== Durable writes: a default run against the same work in C"
# durable_reference does a default run's durable work file by file (for the
# script and the sample message: a new file, write, flush, rename, flush the
# folder; then one log line appended), with a script of the program's size.
# paired times the two side by side, alternating, and gives the median of
# the per-pair ratios. On the disk the flushes weigh most; in memory
# (/dev/shm, where a flush costs nothing) the program's start-up and
# generation show.
paired=$build/bench/paired
reference=$build/bench/durable_reference
"$exe" >/dev/null
script_bytes=$(wc -c <SendPageViaKAVIIMS.js)
shm=$(mktemp -d -p /dev/shm 2>/dev/null || true)
trap 'rm -rf "$work" ${shm:+"$shm"}' EXIT
for folder in "$work" ${shm:+"$shm"}; do
    fs=$(stat -f -c %T "$folder")
    line=$(cd "$folder" && "$paired" 1000 50 "$exe" -- "$reference" "$script_bytes")
    ratio=$(echo "$line" | sed -n 's/.*median of A\/B \([0-9.]*\).*/\1/p')
    echo "in a folder on $fs: program (A) and C (B): $line"
    if [ "$folder" = "$work" ]; then
        if awk -v r="$ratio" 'BEGIN { exit !(r <= 1.0) }'; then verdict=met; else verdict=MISSED; missed=1; fi
        echo "in a folder on $fs: default run / C file by file = $ratio: target (1.0) $verdict"
    fi
done

echo "== Default run against /bin/true (no target: start-up and the disk)"
line=$("$paired" 1000 50 "$exe" -- /bin/true)
echo "program (A) and /bin/true (B): $line"

echo "== Instructions of one run (callgrind: the same count on every run)"
for command in "$exe" /bin/true; do
    valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$command" >/dev/null 2>"$work/callgrind.txt"
    echo "$command: $(sed -n 's/.*Collected : //p' "$work/callgrind.txt") instructions"
done

echo "== Peak memory"
largest=$(head -c $(($(getconf PAGESIZE) * 32 - 1)) /dev/zero | tr '\0' 'x')
for run in default largest; do
    if [ "$run" = default ]; then
        /usr/bin/time -v "$exe" >/dev/null 2>"$work/time.txt"
    else
        /usr/bin/time -v "$exe" 1 "$largest" >/dev/null 2>"$work/time.txt"
    fi
    kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
    if [ "$kib" -lt 4096 ]; then verdict=met; else verdict=MISSED; missed=1; fi
    echo "$run run: peak resident set $kib KiB: target (4096 KiB) $verdict"
done

[ "$missed" -eq 0 ]
