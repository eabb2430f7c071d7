#!/usr/bin/env bash
# Installs the Debian packages of the given lists that are missing:
#
#   bash scripts/install-deps.sh [list...]
#
# A list is a file name in scripts/ (or a path): debian-packages.txt (building
# and running the server and the manager, the default) and
# debian-packages-test.txt (the tests, fuzzing and benchmarks on top of it).
# Does nothing (and needs no network) when every package is present.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$@")
[ ${#lists[@]} -gt 0 ] || lists=(debian-packages.txt)
missing=()
for list in "${lists[@]}"; do
  [[ "$list" == */* ]] || list="$here/$list"
  [ -f "$list" ] || { echo "install-deps: no package list $list" >&2; exit 2; }
  while read -r pkg; do
    pkg=${pkg%%#*}; pkg=${pkg//[[:space:]]/}
    [ -n "$pkg" ] || continue
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done < "$list"
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
