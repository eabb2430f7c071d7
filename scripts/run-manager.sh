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
bash "$root/scripts/install-deps.sh" debian-packages.txt

source "$root/scripts/release-build.sh"
# The manager, the log monitor, the host with its plug-ins, the updater and
# the mail tool; the tests are not built.
build_release HttpLodesMng Logwarden HttpLodes UpdateLdDb Switchyard LdxKestrel LdxFinchw LdxComApi \
              LdxBrowser Journalix Mailprobe ManagerSettingsDefault

documents=${XDG_DOCUMENTS_DIR:-}
[[ "$documents" == /* ]] || documents="$HOME/Documents"
company="$documents/Korvex Corp"
data="$company/HttpLodesSys"
mkdir -p "$company"
make_private_folders "$data" "$data/Database" "$data/Database/Backup" "$data/Log" "$data/mltmp"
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
