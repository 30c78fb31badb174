#!/bin/sh
# make test: every test of the three builds, and at the end what the time
# went to (tools/test-times.sh). Started by the Makefile, which hands over
# MAKE, TEST_BUILD, WINDOWS_BUILD, SANITIZE_BUILD, TEST_TIMES, TEST_TABLE and
# TEST_PACKAGES, with the builds' environment (ccache, Ninja) exported.
#
# The parts, each printed whole when it ends:
#
#   setup           the packages (tools/need-packages.sh), first
#   node-modules    the npm packages of the rehearsal portal and the Windows
#                   Node.js, beside the builds, which do not need them
#   posix-build     at once                         (make test-posix-build)
#   windows-build   at once, beside the POSIX build (make test-windows-build)
#   posix-tests     after posix-build and node-modules: ctest -j 2, the
#                   browser suite's two halves first
#   windows-tests   after windows-build, posix-build (to compare the two
#                   programs) and node-modules: ctest -j 3 under Wine, each
#                   test in a Wine prefix and server of its own, the release
#                   zips' making first
#   sanitize-build  after windows-build             (make test-sanitize-build)
#   sanitize-tests  after sanitize-build: ctest -j 2
#
# The POSIX and Windows tests spend much of their time waiting on the
# browser and on Wine; the sanitizer build and tests use that time, and
# starting it only once the Windows build is done keeps two builds at most
# side by side. A part whose prerequisite failed does not start. The exit
# status is 0 when every part passed.
set -u
: "${MAKE:=make}" "${TEST_BUILD:?}" "${WINDOWS_BUILD:?}" "${SANITIZE_BUILD:?}" "${TEST_TIMES:?}" "${TEST_TABLE:?}"
here=$(cd "$(dirname "$0")" && pwd)
times="sh $here/test-times.sh"
make="$MAKE --no-print-directory"
logs=$TEST_TIMES.logs

rm -rf "$TEST_TIMES" "$logs" "$TEST_TABLE"
for build in "$TEST_BUILD" "$SANITIZE_BUILD" "$WINDOWS_BUILD"; do rm -f "$build/junit.xml"; done
mkdir -p "$logs"

# part NAME COMMAND...: the part's clock, its output kept and printed whole
# when it ends, its exit status noted for the parts that wait for it.
part() {
    name=$1
    shift
    $times mark "$TEST_TIMES" "$name" start
    status=0
    "$@" >"$logs/$name" 2>&1 || status=$?
    $times mark "$TEST_TIMES" "$name" end "$status"
    cat "$logs/$name"
    [ "$status" -eq 0 ] || echo "make test: $name failed (exit status $status)"
    return "$status"
}

# after PART...: waits until each has ended; fails when one of them failed.
after() {
    for name in "$@"; do
        while [ ! -f "$TEST_TIMES/$name.end" ]; do sleep 1; done
        read -r _ status <"$TEST_TIMES/$name.end"
        [ "$status" = 0 ] || return 1
    done
}

# ctest_in BUILD OPTIONS...: the build's tests, with their results in
# junit.xml there for the closing table.
ctest_in() {
    build=$1
    shift
    (cd "$build" && ctest --output-on-failure "$@" --output-junit junit.xml)
}

status=0
# shellcheck disable=SC2086
part setup sh "$here/need-packages.sh" $TEST_PACKAGES || status=1
if [ "$status" -eq 0 ]; then
    part node-modules $make test-node-modules &
    part posix-build $make test-posix-build &
    part windows-build $make test-windows-build &
    { after posix-build node-modules && part posix-tests ctest_in "$TEST_BUILD" -j 2; } &
    { after windows-build posix-build node-modules && part windows-tests ctest_in "$WINDOWS_BUILD" -j 3; } &
    { after windows-build node-modules && part sanitize-build $make test-sanitize-build &&
        part sanitize-tests ctest_in "$SANITIZE_BUILD" -j 2; } &
    wait
    for name in node-modules posix-build windows-build posix-tests windows-tests sanitize-build sanitize-tests; do
        if [ ! -f "$TEST_TIMES/$name.end" ]; then
            echo "make test: $name did not run (a part before it failed)"
            status=1
        else
            read -r _ ended <"$TEST_TIMES/$name.end"
            [ "$ended" = 0 ] || status=1
        fi
    done
fi
# The table, kept in TEST_TABLE for docs/TESTING.md's figures (test-times.sh
# doc), with the line that says where it was measured.
commit=$(git -C "$here/.." rev-parse --short HEAD 2>/dev/null || echo unknown)
[ -z "$(git -C "$here/.." status --porcelain --untracked-files=no 2>/dev/null)" ] || commit="$commit with changes"
{
    echo "# measured $(date -u +%Y-%m-%d) on $(nproc 2>/dev/null || echo ?) processors, commit $commit"
    $times table "$TEST_TIMES" "$TEST_BUILD/junit.xml" "$SANITIZE_BUILD/junit.xml" "$WINDOWS_BUILD/junit.xml"
} | tee "$TEST_TABLE"
exit "$status"
