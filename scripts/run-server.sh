#!/usr/bin/env bash
# The run command: installs what is missing of the packages the server and the
# manager need (not those of the tests), builds Release, lays out the data
# folder with the default files, creates or updates the database, and runs
# the server host in the foreground (Ctrl-C stops it).
#
# Arguments are passed to HttpLodes, for example: --listen 0.0.0.0:8080; the
# data folder laid out and updated is the one they give the host
# (--data-dir), else the default one. Arguments the host refuses stop it
# before anything is written.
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
default_data="$documents/Korvex Corp/HttpLodesSys"
# The data folder the host will serve, read from the arguments as the host
# reads them (every option but --check and --help takes a value, the last
# --data-dir holds, an empty one is the default); the host itself refuses
# what it cannot take, below. Help and a check alone need nothing laid out.
data=$default_data
args=("$@")
for ((i = 0; i < ${#args[@]}; i += 2)); do
  case ${args[i]} in
    --help | -h | --check) exec "$bin/HttpLodes" "$@" ;;
    --data-dir) data=${args[i + 1]-} ;;
  esac
done
[ -n "$data" ] || data=$default_data
[[ "$data" == /* ]] || data="$PWD/$data"
# Before anything is laid out or updated: arguments the host refuses, what
# keeps the server from using the data folder or its database, or a host
# that serves the folder already, in the host's words with what to do (the
# updater would say only that it failed, and in Japanese, or let a host
# start on a database it cannot use). Nothing is laid out, updated or
# started then. An older schema version is no problem here: the updater
# upgrades it. The arguments come last, so that none takes --check for its
# value.
status=0
"$bin/HttpLodes" --check --data-dir "$data" "$@" || status=$?
if [ "$status" -ne 0 ]; then
  echo "run-server.sh: stopped before the updater and the server ran" >&2
  # Wrong arguments end with 2, as the host ends on them.
  [ "$status" -eq 2 ] && exit 2
  exit 1
fi
mkdir -p "$(dirname "$data")"
make_private_folders "$data" "$data/Database"

# The default settings, with their paths made absolute for this machine: the
# data folder's own files in the data folder served, the others in the
# folder that holds it.
escape() { printf '%s' "$1" | sed 's/[\/&|]/\\&/g'; }
defaults=$(sed -e "/^#/!s|\\[MyLodesDocument\\]\\\\HttpLodesSys|$(escape "$data")|g" \
               -e "/^#/!s|\\[MyLodesDocument\\]|$(escape "$(dirname "$data")")|g" \
               -e '/^[^#]*=\//s|\\|/|g' \
               "$root/data/PluginSettings.txt")
settings="$data/PluginSettings.txt"
if [ ! -e "$settings" ]; then
  (umask 077 && printf '%s\n' "$defaults" > "$settings")
  echo "wrote $settings"
else
  # An existing file is the operator's (or the manager's): its lines stay as
  # they are; only the keys of newer defaults it lacks are added at its end.
  if [ ! -f "$settings" ]; then
    echo "run-server.sh: $settings is not a file: move it away so that the default settings are written there" >&2
    exit 1
  fi
  if [ ! -r "$settings" ]; then
    echo "run-server.sh: $settings cannot be read: make it readable by $(id -un), who runs the server" >&2
    exit 1
  fi
  # Its keys as the host reads them: a byte-order mark at its start is not
  # part of the first, a CR before the LF not part of a value, and a line
  # beginning with "#" or without "=" holds none; the key is all before the
  # first "=", blanks included. Bytes, whatever the locale.
  missing=$(DEFAULTS=$defaults LC_ALL=C awk '
    NR == 1 && substr($0, 1, 3) == "\357\273\277" { $0 = substr($0, 4) }
    { sub(/\r$/, "") }
    !/^#/ && index($0, "=") { have[substr($0, 1, index($0, "=") - 1)] = 1 }
    END {
      n = split(ENVIRON["DEFAULTS"], lines, "\n")
      for (i = 1; i <= n; ++i) {
        line = lines[i]
        if (line ~ /^#/ || !index(line, "=")) continue
        if (!(substr(line, 1, index(line, "=") - 1) in have)) print line
      }
    }' < "$settings")
  if [ -n "$missing" ]; then
    # A last line without its line end would swallow the first added key.
    [ -z "$(tail -c 1 "$settings")" ] || echo >> "$settings"
    printf '%s\n' "$missing" >> "$settings"
    echo "added to $settings: $(printf '%s' "$missing" | cut -d= -f1 | tr '\n' ' ')"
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
  if [ "$data" -ef "$default_data" ]; then
    "$bin/UpdateLdDb"
  else
    # The updater creates, and upgrades without asking, only the database of
    # the data folder in its Documents folder (a named file must exist, and
    # without a terminal its question is answered no): the folder served is
    # given to it there, through a Documents folder of its own.
    updater_documents=$(mktemp -d)
    trap 'rm -rf "$updater_documents"' EXIT
    mkdir "$updater_documents/Korvex Corp"
    ln -s "$data" "$updater_documents/Korvex Corp/HttpLodesSys"
    XDG_DOCUMENTS_DIR=$updater_documents "$bin/UpdateLdDb"
    rm -rf "$updater_documents"
    trap - EXIT
  fi
else
  echo "UpdateLdDb is not built yet: the server runs without a database" >&2
fi

exec "$bin/HttpLodes" --data-dir "$data" "$@"
