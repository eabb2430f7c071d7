#!/usr/bin/env bash
# The run command: installs what is missing of the packages the server and the
# manager need (not those of the tests), builds Release, lays out the data
# folder with the default files, creates or updates the database, and runs
# the server host in the foreground (Ctrl-C stops it).
#
# Arguments are passed to HttpLodes, for example: --listen 0.0.0.0:8080
#
# With LODESTAR_PROGRAMS set to a folder of programs built before (the tests
# run this command on their own build), nothing is installed or built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/release-build.sh"
if [ -n "${LODESTAR_PROGRAMS:-}" ]; then
  bin=$LODESTAR_PROGRAMS
else
  bash "$root/scripts/install-deps.sh" debian-packages.txt
  # The programs and plug-ins of the server only: neither the manager nor the
  # tests are built.
  build_release HttpLodes UpdateLdDb Switchyard LdxKestrel LdxFinchw LdxComApi LdxBrowser Journalix \
                Mailprobe ManagerSettingsDefault
fi

documents=${XDG_DOCUMENTS_DIR:-}
[[ "$documents" == /* ]] || documents="$HOME/Documents"
company="$documents/Korvex Corp"
data="$company/HttpLodesSys"
# Before anything is laid out or updated: what keeps the server from using
# the data folder or its database, or a host that serves the folder already,
# in the host's words with what to do (the updater would say only that it
# failed, and in Japanese, or let a host start on a database it cannot use).
# Nothing is laid out, updated or started then. An older schema version is
# no problem here: the updater upgrades it.
if ! "$bin/HttpLodes" --check --data-dir "$data"; then
  echo "run-server.sh: stopped before the updater and the server ran" >&2
  exit 1
fi
mkdir -p "$company"
make_private_folders "$data" "$data/Database"

# The default settings, with their paths made absolute for this machine.
escaped=$(printf '%s' "$company" | sed 's/[\/&|]/\\&/g')
defaults=$(sed -e "/^#/!s|\\[MyLodesDocument\\]|$escaped|g" \
               -e '/^[^#]*=\//s|\\|/|g' \
               "$root/data/PluginSettings.txt")
if [ ! -e "$data/PluginSettings.txt" ]; then
  (umask 077 && printf '%s\n' "$defaults" > "$data/PluginSettings.txt")
  echo "wrote $data/PluginSettings.txt"
else
  # An existing file is the operator's (or the manager's): its lines stay as
  # they are; only the keys of newer defaults it lacks are added at its end.
  missing=$(printf '%s\n' "$defaults" | awk -F= '
    NR == FNR { sub(/\r$/, ""); if ($0 !~ /^#/ && index($0, "=")) have[$1] = 1; next }
    /^#/ || !index($0, "=") { next }
    !($1 in have) { print }' "$data/PluginSettings.txt" -)
  if [ -n "$missing" ]; then
    # A last line without its line end would swallow the first added key.
    [ -z "$(tail -c 1 "$data/PluginSettings.txt")" ] || echo >> "$data/PluginSettings.txt"
    printf '%s\n' "$missing" >> "$data/PluginSettings.txt"
    echo "added to $data/PluginSettings.txt: $(printf '%s' "$missing" | cut -d= -f1 | tr '\n' ' ')"
  fi
fi
# The warning-mail settings, as the manager's first start makes them; the
# plug-ins refuse to load without them. Owner-only: they hold a password.
if [ ! -e "$data/Manager_Settings.dat" ]; then
  install -m 0600 "$bin/Manager_Settings_Default.dat" "$data/Manager_Settings.dat"
  echo "wrote $data/Manager_Settings.dat"
fi
# The route file lies beside the router; an empty one routes nothing.
[ -e "$bin/Switchyard.ini" ] || cp "$root/data/Switchyard.ini" "$bin/Switchyard.ini"

if [ -x "$bin/UpdateLdDb" ]; then
  "$bin/UpdateLdDb"
else
  echo "UpdateLdDb is not built yet: the server runs without a database" >&2
fi

exec "$bin/HttpLodes" --data-dir "$data" "$@"
