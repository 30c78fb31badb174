#!/bin/sh
# The release bundle as a desk takes it into use: make dist for the
# rehearsal portal, unpack the zip into a folder of the Wine prefix, check its
# checksums, npm ci from its own lockfile, then (in a private network
# namespace) run its program under Wine there and its script against the
# rehearsal portal (tools/rehearsal-portal/test/bundle.test.js).
#   bundle_test.sh SOURCE_DIR WORK_DIR VERSION WINE_RUN
# KAV_WINEPREFIX names the Wine prefix.
set -eu
src=$1
work=$2
version=$3
wine_run=$4
: "${KAV_WINEPREFIX:?KAV_WINEPREFIX names the Wine prefix}"

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# make dist as the admin runs it, not as part of the make test that runs us.
unset MAKEFLAGS MAKELEVEL MFLAGS MAKEOVERRIDES
rm -rf "$work/dist"
mkdir -p "$work"
if ! make -C "$src" --no-print-directory dist DIST_BUILD="$work/build" DIST="$work/dist" \
        CMAKE_ARGS='-DKAV_PORTAL_ADDRESS=http://127.0.0.1:8089 -DKAV_LOGIN_NAME=rehearsal.member' \
        >"$work/make-dist.log" 2>&1; then
    cat "$work/make-dist.log"
    fail "make dist failed"
fi
name=Generate_SendPageViaKAVIIMS-$version-win64
zips=$(cd "$work/dist" && ls)
[ "$zips" = "$name.zip" ] || fail "make dist left \"$zips\", not one $name.zip"
grep -q 'portal address:    http://127.0.0.1:8089 ' "$work/make-dist.log" \
    || fail "make dist did not show the portal address in force"

listing=$(unzip -Z1 "$work/dist/$name.zip" | sort | tr '\n' ' ')
expected="$name/ $name/Generate_SendPageViaKAVIIMS.exe $name/OPERATING.md $name/SHA256SUMS.txt $name/package-lock.json $name/package.json "
[ "$listing" = "$expected" ] || fail "the zip holds: $listing"

desk_parent=$KAV_WINEPREFIX/drive_c/Paging
rm -rf "$desk_parent"
mkdir -p "$desk_parent"
unzip -q "$work/dist/$name.zip" -d "$desk_parent"
desk=$desk_parent/$name
(cd "$desk" && sha256sum --quiet -c SHA256SUMS.txt) || fail "checksums do not match"
[ "$(wc -l <"$desk/SHA256SUMS.txt")" -eq 4 ] || fail "SHA256SUMS.txt does not list the four files"
cmp -s "$desk/OPERATING.md" "$src/docs/OPERATING.md" || fail "the guide in the zip is not docs/OPERATING.md"

# npm ci from the bundle's own lockfile (from npm's cache when it has the packages).
if ! (cd "$desk" && npm ci --prefer-offline --no-audit --no-fund) >"$work/npm-ci.log" 2>&1; then
    cat "$work/npm-ci.log"
    fail "npm ci in the bundle failed"
fi
suite=$(node -p "require('$src/tools/rehearsal-portal/package-lock.json').packages['node_modules/puppeteer-core'].version")
installed=$(node -p "require('$desk/node_modules/puppeteer-core/package.json').version")
[ "$installed" = "$suite" ] || fail "the bundle installs puppeteer-core $installed, the end-to-end suite runs $suite"

sh "$src/tests/private-network.sh" env REHEARSAL_BUNDLE_DIR="$desk" REHEARSAL_WINE_RUN="$wine_run" \
    node --test --test-reporter=tap "$src/tools/rehearsal-portal/test/bundle.test.js" || fail "the bundle's page did not arrive"
echo "ok - bundle $name.zip (puppeteer-core $installed) sends a page from $desk"

# The guide's send-page.bat, under Wine's cmd in the bundle's folder, with a
# stand-in for node (Node.js itself does not run under Wine here) that
# records its run and exits with $FAKE_NODE_EXIT.
awk '/^rem send-page\.bat/ { p = 1; print "@echo off" } p && /^```/ { exit } p' "$src/docs/OPERATING.md" |
    sed 's/$/\r/' >"$desk/send-page.bat"
grep -q 'SendPageViaKAVIIMS.js' "$desk/send-page.bat" || fail "no send-page.bat in the guide"
printf '@echo off\r\necho node %%*> node-ran.txt\r\nexit /b %%FAKE_NODE_EXIT%%\r\n' >"$desk/node.bat"
batch() {  # batch NODE-EXIT EXPECTED-EXIT EXPECTED-LINE
    rm -f "$desk/node-ran.txt"
    set +e
    (cd "$desk" && FAKE_NODE_EXIT=$1 sh "$src/tests/private-network.sh" \
        sh "$wine_run" cmd /c send-page.bat 4711 "batch test" 127.0.0.1) >"$work/batch.log" 2>&1
    code=$?
    set -e
    [ "$code" -eq "$2" ] || { cat "$work/batch.log"; fail "send-page.bat exited with $code, not $2"; }
    tr -d '\r' <"$work/batch.log" | grep -qxF "$3" || { cat "$work/batch.log"; fail "send-page.bat did not say: $3"; }
}
batch 0 0 "The page went out."
grep -q 'node SendPageViaKAVIIMS.js' "$desk/node-ran.txt" || fail "send-page.bat did not run the script"
tr -d '\r' <"$work/batch.log" | grep -qxF ' sMsg=batch test' || fail "send-page.bat did not pass the message"
batch 1 1 "The page was NOT sent."
# The generator fails when the script's name is taken by a folder: " Failed!",
# and the script is not run.
rm -f "$desk/SendPageViaKAVIIMS.js"
mkdir "$desk/SendPageViaKAVIIMS.js"
batch 0 2 "The script was NOT written: no page sent. See the E!*.xml report."
[ ! -e "$desk/node-ran.txt" ] || fail "send-page.bat ran the script after \" Failed!\""
ls "$desk" | grep -q '^E!Generate_SendPageViaKAVIIMS-[0-9]\{17\}\.xml$' || fail "no report after \" Failed!\""
echo "ok - the guide's send-page.bat under Wine: sent, not sent, not written"
