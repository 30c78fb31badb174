#!/bin/sh
# A browser that cannot start: it exits at once with an error, and a process
# it left behind writes into its profile folder a second later (as a
# browser's helper may while it shuts down).
for arg; do
  case $arg in --user-data-dir=*) profile=${arg#--user-data-dir=} ;; esac
done
(sleep 1; mkdir -p "$profile/Default" && echo late >"$profile/Default/Late File") &
echo "FATAL: this browser cannot start" >&2
exit 1
