#!/bin/sh
# Measures which puppeteer-core versions the generated script works with:
# installs each version into a folder of its own and runs the end-to-end
# suite with it, inside a private network namespace, on a Node.js that the
# version's package accepts (this machine's own when it does, otherwise the
# lowest major release it names, installed from the npm registry's `node`
# package into the same folder tree).
#   sh compat.sh PROGRAM VERSION...     (PROGRAM: the rehearsal build)
# Prints one line per version: the version loaded, the Node.js it ran on, the
# cases passed, failed and skipped (the long fault cases, unless
# REHEARSAL_LONG=1), and the failing cases.
set -u
here=$(cd "$(dirname "$0")" && pwd)
program=$1
shift
root=${COMPAT_DIR:-$(mktemp -d)}
mkdir -p "$root"

# The Node.js major release that an engines range such as ">=22.12.0" needs,
# or nothing when this machine's Node.js satisfies it.
node_needed() {
    node -e '
        const range = process.argv[1] || "";
        const m = range.match(/>=\s*(\d+)(?:\.(\d+))?(?:\.(\d+))?/);
        if (!m) process.exit(0);
        const want = [m[1], m[2] || 0, m[3] || 0].map(Number);
        const have = process.versions.node.split(".").map(Number);
        for (let i = 0; i < 3; i++) {
            if (have[i] > want[i]) process.exit(0);
            if (have[i] < want[i]) { console.log(want[0]); process.exit(0); }
        }' "$1"
}

for version in "$@"; do
    dir=$root/$version
    mkdir -p "$dir"
    if [ ! -d "$dir/node_modules/puppeteer-core" ]; then
        (cd "$dir" && npm init -y >/dev/null 2>&1 &&
            npm install --no-audit --no-fund --ignore-scripts "puppeteer-core@$version" >install.log 2>&1) ||
            { echo "$version install-failed"; continue; }
    fi
    engines=$(node -p 'require(process.argv[1]).engines?.node || ""' "$dir/node_modules/puppeteer-core/package.json")
    nodebin=$(command -v node)
    major=$(node_needed "$engines")
    if [ -n "$major" ]; then
        nodedir=$root/node-$major
        if [ ! -x "$nodedir/node_modules/.bin/node" ]; then
            (mkdir -p "$nodedir" && cd "$nodedir" && npm init -y >/dev/null 2>&1 &&
                npm install --no-audit --no-fund "node@$major" >install.log 2>&1) ||
                { echo "$version node-$major-install-failed"; continue; }
        fi
        nodebin=$(readlink -f "$nodedir/node_modules/.bin/node")
    fi
    nodeversion=$("$nodebin" --version)
    # The version that the script will really load, resolved as it will be.
    loaded=$(cd / && NODE_PATH=$dir/node_modules "$nodebin" -p 'require("puppeteer-core/package.json").version')
    REHEARSAL_PROGRAM=$program REHEARSAL_NODE_MODULES=$dir/node_modules \
        sh "$here/../../tests/private-network.sh" "$nodebin" --test --test-reporter=tap "$here/test/e2e.test.js" >"$dir/result.tap" 2>&1
    pass=$(grep '^    ok ' "$dir/result.tap" | grep -vc '# SKIP')
    skip=$(grep '^    ok ' "$dir/result.tap" | grep -c '# SKIP')
    fail=$(grep -c '^    not ok ' "$dir/result.tap")
    failing=$(grep '^    not ok ' "$dir/result.tap" | sed 's/^    not ok [0-9]* - //' | tr '\n' ';')
    echo "$version loaded=$loaded node=$nodeversion engines=\"$engines\" pass=$pass fail=$fail skipped=$skip failing=$failing"
done
