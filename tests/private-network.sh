#!/bin/sh
# Runs a command in a private network namespace with only the loopback
# interface, and a default route through it so that broadcasts to
# 255.255.255.255 arrive at listeners inside the namespace. Nothing sent
# there reaches a real network.
#
# Name lookups stay inside too: the command also gets a mount namespace of
# its own in which /etc/resolv.conf is a file naming 127.0.0.1 as the only
# name server (a test may run a DNS stub there; without one a lookup fails at
# once). The machine's own resolver file is not touched, and a test may mount
# what it likes there (KAV_TEST_PRIVATE_MOUNTS=1 says so).
#
# Node.js's extra certificate authorities (NODE_EXTRA_CA_CERTS) are left
# outside: no server they vouch for is reachable from inside.
set -eu
if ! command -v unshare >/dev/null 2>&1 || ! command -v ip >/dev/null 2>&1; then
    echo "private-network.sh: unshare (util-linux) and ip (iproute2) are needed" >&2
    exit 1
fi
if [ ! -f /etc/resolv.conf ]; then
    echo "private-network.sh: /etc/resolv.conf is not a file to cover with the namespace's own" >&2
    exit 1
fi
if [ "$(cat /etc/resolv.conf)" = "nameserver 127.0.0.1" ]; then
    # Inside such a namespace already: the resolver file is the right one.
    resolver=
else
    resolver=$(mktemp "${TMPDIR:-/tmp}/private-resolv.XXXXXX")
    printf 'nameserver 127.0.0.1\n' >"$resolver"
    chmod 644 "$resolver"
fi
# Without root the namespaces are made inside a user namespace of their own,
# in which the caller is root (make check runs so); where the system allows
# no such namespace, the test cannot be run safely and is skipped (77).
as_user=
if [ "$(id -u)" != 0 ]; then
    as_user='--user --map-root-user'
    # shellcheck disable=SC2086
    if ! unshare $as_user --net --mount true 2>/dev/null; then
        [ -z "$resolver" ] || rm -f "$resolver"
        echo "private-network.sh: skipped: without root this system allows no user namespace (unshare --user)" >&2
        exit 77
    fi
fi
# The file is removed as soon as it covers the namespace's resolver file.
# shellcheck disable=SC2086
exec unshare $as_user --net --mount --propagation private -- sh -c '
    ip link set lo up && ip route add default dev lo || exit 1
    if [ -n "$1" ]; then
        mount --bind "$1" /etc/resolv.conf || { rm -f "$1"; exit 1; }
        rm -f "$1"
    fi
    shift
    KAV_TEST_PRIVATE_NETWORK=1 KAV_TEST_PRIVATE_MOUNTS=1
    export KAV_TEST_PRIVATE_NETWORK KAV_TEST_PRIVATE_MOUNTS
    # Node.js would read and parse that file at every start for nothing.
    unset NODE_EXTRA_CA_CERTS
    exec "$@"
' private-network "$resolver" "$@"
