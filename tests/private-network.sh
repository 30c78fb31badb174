#!/bin/sh
# Runs a command in a private network namespace with only the loopback
# interface, and a default route through it so that broadcasts to
# 255.255.255.255 arrive at listeners inside the namespace. Nothing sent
# there reaches a real network.
set -eu
if ! command -v unshare >/dev/null 2>&1 || ! command -v ip >/dev/null 2>&1; then
    echo "private-network.sh: unshare (util-linux) and ip (iproute2) are needed" >&2
    exit 1
fi
exec unshare --net -- sh -c '
    set -e
    ip link set lo up
    ip route add default dev lo
    KAV_TEST_PRIVATE_NETWORK=1
    export KAV_TEST_PRIVATE_NETWORK
    exec "$@"
' private-network "$@"
