#!/bin/sh
# Runs a command with a resolver of its own: in a private mount namespace,
# /etc/resolv.conf names only 127.0.0.1, so a name lookup that the hosts file
# does not answer goes to the loopback address and nowhere else. Use it inside
# tests/private-network.sh.
set -eu
[ "${KAV_TEST_PRIVATE_NETWORK:-}" = 1 ] || { echo "private-resolver.sh: run it inside private-network.sh" >&2; exit 1; }
resolver=$(mktemp)
echo 'nameserver 127.0.0.1' >"$resolver"
exec unshare --mount --propagation private -- sh -c '
    mount --bind "$0" /etc/resolv.conf
    rm -f "$0"
    KAV_TEST_PRIVATE_MOUNTS=1
    export KAV_TEST_PRIVATE_MOUNTS
    exec "$@"
' "$resolver" "$@"
