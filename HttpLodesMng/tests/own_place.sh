#!/bin/sh
# own_place.sh <program> [args...]: runs a manager test program with a home,
# runtime folder (where the datagram slots of the manager, the host and the
# log monitor live), configuration and documents folder of its own, so that
# it never talks to another manager of this user on the machine, and, where
# the system allows it, in a network namespace of its own with only loopback
# up: the manager binds the discovery port 54540, which another manager on
# this machine may hold. Without that namespace the program runs in the
# machine's network and LODESTAR_OWN_NETWORK stays unset.
set -u
place=$(mktemp -d "${TMPDIR:-/tmp}/lodestar-place-XXXXXX") || exit 1
mkdir -m 0700 "$place/run" "$place/config" "$place/Documents"
HOME=$place XDG_RUNTIME_DIR=$place/run XDG_CONFIG_HOME=$place/config \
  XDG_DOCUMENTS_DIR=$place/Documents
export HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DOCUMENTS_DIR
if [ -z "${LODESTAR_OWN_NETWORK:-}" ] && unshare -rn true 2>/dev/null; then
  unshare -rn sh -c 'ip link set lo up 2>/dev/null || exit 97
    LODESTAR_OWN_NETWORK=1 exec "$@"' sh "$@"
  rc=$?
  if [ "$rc" -eq 97 ]; then "$@"; rc=$?; fi
else
  "$@"
  rc=$?
fi
rm -rf "$place"
exit "$rc"
