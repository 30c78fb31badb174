#!/bin/sh
# Measures which puppeteer-core versions the generated script works with:
# installs each version into a folder of its own and runs the end-to-end
# suite with it, inside a private network namespace.
#   sh compat.sh PROGRAM VERSION...     (PROGRAM: the rehearsal build)
# Prints one line per version: the version loaded, the cases passed, the
# failing cases and the first error that the script printed.
set -u
here=$(cd "$(dirname "$0")" && pwd)
program=$1
shift
root=${COMPAT_DIR:-$(mktemp -d)}
for version in "$@"; do
    dir=$root/$version
    mkdir -p "$dir"
    if [ ! -d "$dir/node_modules/puppeteer-core" ]; then
        (cd "$dir" && npm init -y >/dev/null 2>&1 &&
            npm install --no-audit --no-fund --ignore-scripts "puppeteer-core@$version" >install.log 2>&1) ||
            { echo "$version install-failed"; continue; }
    fi
    # The version that the script will really load, resolved as it will be.
    loaded=$(cd / && NODE_PATH=$dir/node_modules node -p 'require("puppeteer-core/package.json").version')
    REHEARSAL_PROGRAM=$program REHEARSAL_NODE_MODULES=$dir/node_modules \
        sh "$here/../../tests/private-network.sh" node --test --test-reporter=tap "$here/test/" >"$dir/result.tap" 2>&1
    pass=$(grep -c '^    ok ' "$dir/result.tap")
    failing=$(grep '^    not ok ' "$dir/result.tap" | sed 's/^    not ok [0-9]* - //' | tr '\n' ';')
    first=$(grep -m 1 'err.message=' "$dir/result.tap" | sed 's/^ *//')
    echo "$version loaded=$loaded pass=$pass failing=$failing first-error=$first"
done
