#!/bin/sh
# The figures of make desk-soak as a table:
#
#   sh tools/soak-table.sh LOG [DOCUMENT]
#
# LOG is the desk-soak run's output (build/win64/desk-soak.log): its lines
# "# CALL-OUT-TIME <case>: <seconds> s ..." and "# JOIN-TIME <case>: <seconds>
# s (goal <g> s: met|MISSED)" become one markdown table (case, time, goal,
# verdict), headed by when and on what it was measured, written into
# DOCUMENT between the lines "<!-- desk-soak: begin -->" and "<!-- desk-soak:
# end -->" (without DOCUMENT, to standard output), so that the figures are
# never typed by hand.
set -eu
log=$1
document=${2:-}
table=$(mktemp)
trap 'rm -f "$table"' EXIT
{
    printf 'Measured %s on %s processors, commit %s (`tools/soak-table.sh`).\n\n' \
        "$(date -u -r "$log" +%Y-%m-%d)" "$(nproc)" "$(git rev-parse --short HEAD 2>/dev/null || echo '?')"
    grep -q '# \(CALL-OUT-TIME\|JOIN-TIME\) ' "$log" || { echo "$log holds no figures of make desk-soak" >&2; exit 1; }
    echo '| Case | Time | Goal |'
    echo '|---|---:|---|'
    sed -n 's/^.*# \(CALL-OUT-TIME\|JOIN-TIME\) \(.*\): \([0-9.]*\) s\(.*\)$/\2|\3|\4/p' "$log" |
        while IFS='|' read -r what seconds rest; do
            goal=$(printf '%s' "$rest" | sed -n 's/.*goal \([0-9.]* s\): \(met\|MISSED\).*/\1, \2/p')
            printf '| %s | %s s | %s |\n' "$what" "$seconds" "${goal:--}"
        done
} >"$table" || exit 1
if [ -z "$document" ]; then
    cat "$table"
    exit 0
fi
sh "$(dirname "$0")/doc-section.sh" "$document" desk-soak "$table"
