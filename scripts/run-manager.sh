#!/usr/bin/env bash
# The manager's run command: installs what is missing, builds Release, lays
# out the data folder with the default files, and runs the manager
# HttpLodesMng in the foreground. The manager brings the database up to date
# with UpdateLdDb, then starts and watches the server host and the log
# monitor from its own folder (Ctrl-C or SIGTERM ends all three).
#
# Arguments are passed to HttpLodesMng, for example:
#   bash scripts/run-manager.sh --headless --server 127.0.0.1:8080
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# The manager, the log monitor, the host with its plug-ins, the updater and
# the mail tool; the tests are not built.
wanted="HttpLodesMng Logwarden HttpLodes UpdateLdDb Switchyard LdxKestrel LdxFinchw LdxComApi
        LdxBrowser Journalix Mailprobe ManagerSettingsDefault"
available=$(cmake --build "$build" --target help | sed -n 's/^\([A-Za-z]*\): phony$/\1/p')
targets=()
for target in $wanted; do
  if grep -qx "$target" <<<"$available"; then targets+=("$target"); fi
done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
bin="$build/bin"

documents=${XDG_DOCUMENTS_DIR:-}
[[ "$documents" == /* ]] || documents="$HOME/Documents"
data="$documents/Korvex Corp/HttpLodesSys"
mkdir -p "$data/Database/Backup" "$data/Log"
mkdir -p -m 0700 "$data/mltmp"
# The first start's copies, as the manager itself makes them: the host
# expands "[MyLodesDocument]" when it reads the settings. Existing files are
# the operator's and stay as they are. Owner-only: the warning-mail settings
# hold a password.
if [ ! -e "$data/PluginSettings.txt" ]; then
  install -m 0600 "$bin/plugin/PluginSettings.txt" "$data/PluginSettings.txt"
  echo "wrote $data/PluginSettings.txt"
fi
if [ ! -e "$data/Manager_Settings.dat" ]; then
  install -m 0600 "$bin/Manager_Settings_Default.dat" "$data/Manager_Settings.dat"
  echo "wrote $data/Manager_Settings.dat"
fi
# The route file lies beside the router; an empty one routes nothing.
[ -e "$bin/Switchyard.ini" ] || cp "$root/data/Switchyard.ini" "$bin/Switchyard.ini"

exec "$bin/HttpLodesMng" "$@"
