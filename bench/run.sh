#!/bin/sh
# The figures of bench/README.md: generation time against message size
# (Google Benchmark), a default run against /bin/true (hyperfine) and peak
# memory (/usr/bin/time -v), each checked against its target.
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

echo "== Generation against message size"
"$build/bench/bench_generator" --benchmark_min_time=0.5 --benchmark_out="$work/bench.json" \
    --benchmark_out_format=json
# Linear: the time per byte at the largest size is no more than twice the
# time per byte at 10 000 bytes (the fixed text no longer dominates there).
per_byte() {  # per_byte NAME SIZE: nanoseconds per message byte
    sed -n "/\"name\": \"$1\/$2\"/,/cpu_time/p" "$work/bench.json" |
        sed -n 's/.*"cpu_time": \([0-9.e+-]*\).*/\1/p' | awk -v n="$2" '{ printf "%.3f", $1 / n }'
}
for name in BM_Escape BM_BuildScript; do
    small=$(per_byte "$name" 10000)
    large=$(per_byte "$name" 131071)
    if awk -v s="$small" -v l="$large" 'BEGIN { exit !(l <= 2 * s) }'; then verdict=met; else verdict=MISSED; missed=1; fi
    echo "$name: $small ns/byte at 10000 bytes, $large ns/byte at 131071 bytes: linear target $verdict"
done

echo "== Default run against /bin/true"
hyperfine -N --warmup 50 --runs 1000 --export-json "$work/hyperfine.json" "$exe" /bin/true
mean() {  # mean N: the mean in seconds of hyperfine's Nth command
    sed -n 's/.*"mean": \([0-9.e+-]*\).*/\1/p' "$work/hyperfine.json" | sed -n "$1p"
}
ratio=$(awk -v a="$(mean 1)" -v b="$(mean 2)" 'BEGIN { printf "%.2f", a / b }')
if awk -v r="$ratio" 'BEGIN { exit !(r <= 2) }'; then verdict=met; else verdict=MISSED; missed=1; fi
echo "default run / /bin/true = $ratio: target (2) $verdict"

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
