#!/usr/bin/env bash
# The run command: installs what is missing of the packages the server and the
# manager need (not those of the tests), builds Release, lays out the data
# folder with the default files, creates or updates the database, and runs
# the server host in the foreground (Ctrl-C stops it).
#
# Arguments are passed to HttpLodes, for example: --listen 0.0.0.0:8080; the
# data folder laid out and updated is the one they give the host
# (--data-dir), else the default one. Arguments the host refuses, and a
# settings file the host cannot read line by line, stop it before anything is
# written. Two run commands on one data folder take turns preparing it; a
# stop while the updater runs cancels the update before the run command ends.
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
settings="$data/PluginSettings.txt"

# Before anything is laid out or updated: arguments the host refuses, what
# keeps the server from using the data folder or its database, or a host
# that serves the folder already, in the host's words with what to do (the
# updater would say only that it failed, and in Japanese, or let a host
# start on a database it cannot use). Nothing is laid out, updated or
# started then. An older schema version is no problem here: the updater
# upgrades it. The arguments come last, so that none takes --check for its
# value.
check_data_folder() {
  local status=0
  "$bin/HttpLodes" --check --data-dir "$data" "$@" || status=$?
  [ "$status" -eq 0 ] && return
  echo "run-server.sh: stopped before the updater and the server ran" >&2
  # Wrong arguments end with 2, as the host ends on them.
  [ "$status" -eq 2 ] && exit 2
  exit 1
}
check_data_folder "$@"

# Keys are added to an existing settings file only when it reads line by line
# as the host reads it: anything else is refused before anything runs, with
# the file left as it was (appended UTF-8 lines would join a UTF-16 file, or
# a file the host reads as one line, and the defaults would then hold in
# place of the operator's values without a word).
refuse_settings() {
  echo "run-server.sh: $settings $1" >&2
  exit 1
}
if [ -e "$settings" ]; then
  if [ ! -f "$settings" ]; then
    echo "run-server.sh: $settings is not a file: move it away so that the default settings are written there" >&2
    exit 1
  fi
  if [ ! -r "$settings" ]; then
    echo "run-server.sh: $settings cannot be read: make it readable by $(id -un), who runs the server" >&2
    exit 1
  fi
  as_utf8="save it as UTF-8 with LF or CR LF line ends"
  case $(head -c 2 "$settings" | od -An -tx1 | tr -d ' \n') in
    fffe | feff) refuse_settings "is UTF-16, which the host cannot read: $as_utf8" ;;
  esac
  LC_ALL=C tr -d '\000' < "$settings" | cmp -s - "$settings" ||
    refuse_settings "holds NUL bytes (UTF-16 without a byte-order mark?), which the host cannot read: $as_utf8"
  ! LC_ALL=C grep -qa $'\r.' "$settings" ||
    refuse_settings "has line ends of a CR alone, so the host reads it as one line: $as_utf8"
  # A byte-order mark is skipped at the start only; one further in (two
  # files joined) is part of the key after it.
  mark_line=$(LC_ALL=C awk 'NR == 1 { sub(/^\357\273\277/, "") }
                            index($0, "\357\273\277") { print NR; exit }' "$settings")
  [ -z "$mark_line" ] ||
    refuse_settings "line $mark_line holds a byte-order mark, which the host takes as part of the key after it: remove it (a file may begin with one, nowhere else)"
fi

mkdir -p "$(dirname "$data")"
make_private_folders "$data" "$data/Database"

# The data folder's turn (a flock on the folder, the one hosts take while
# they take its lock) for the preparation: a second run command on the same
# folder waits here until the first has laid it out, made the database and
# handed over to its host, so the two never lay out or create at once. The
# second then looks again and finds the first one's host, or their two
# hosts settle it with the folder's lock: one serves, the other says that
# another serves the folder. Released before the host runs, which takes the
# turn itself.
exec {turn}<"$data"
if ! flock -n "$turn"; then
  # Seconds for another run command; as long as it likes for another
  # program that holds the folder: said, not left to look like a hang.
  echo "run-server.sh: waiting for $data: another run command prepares it, or another program holds a flock on it" >&2
  flock "$turn"
fi
check_data_folder "$@"

# The default settings, with their paths made absolute for this machine: the
# data folder's own files in the data folder served, the others in the
# folder that holds it.
escape() { printf '%s' "$1" | sed 's/[\/&|]/\\&/g'; }
defaults=$(sed -e "/^#/!s|\\[MyLodesDocument\\]\\\\HttpLodesSys|$(escape "$data")|g" \
               -e "/^#/!s|\\[MyLodesDocument\\]|$(escape "$(dirname "$data")")|g" \
               -e '/^[^#]*=\//s|\\|/|g' \
               "$root/data/PluginSettings.txt")
if [ ! -e "$settings" ]; then
  (umask 077 && printf '%s\n' "$defaults" > "$settings")
  echo "wrote $settings"
else
  # An existing file is the operator's (or the manager's): its lines stay as
  # they are; only the keys of newer defaults it lacks are added at its end.
  # Its keys as the host reads them: a byte-order mark at its start is not
  # part of the first, a CR before the LF not part of a value, and a line
  # whose first non-blank is "#" or without "=" holds none; the key is all
  # before the first "=", blanks included, as the host keeps it (the host
  # names such a line). A default added for a key written with blanks is
  # said with that line, since the default then holds in place of the value
  # written there. Bytes, whatever the locale.
  missing=$(DEFAULTS=$defaults LC_ALL=C awk '
    NR == 1 && substr($0, 1, 3) == "\357\273\277" { $0 = substr($0, 4) }
    { sub(/\r$/, "") }
    !/^[ \t]*#/ && index($0, "=") {
      key = substr($0, 1, index($0, "=") - 1)
      have[key] = 1
      trimmed = key
      gsub(/^[ \t]+|[ \t]+$/, "", trimmed)
      if (trimmed != key && trimmed != "") {
        value = substr($0, index($0, "=") + 1)
        sub(/^[ \t]+/, "", value)
        blanked[trimmed] = NR "\t" trimmed "=" value
      }
    }
    END {
      n = split(ENVIRON["DEFAULTS"], lines, "\n")
      for (i = 1; i <= n; ++i) {
        line = lines[i]
        if (line ~ /^#/ || !index(line, "=")) continue
        key = substr(line, 1, index(line, "=") - 1)
        if (key in have) continue
        print "add\t" line
        if (key in blanked) print "blanked\t" line "\t" blanked[key]
      }
    }' < "$settings")
  if [ -n "$missing" ]; then
    # A last line without its line end would swallow the first added key.
    [ -z "$(tail -c 1 "$settings")" ] || echo >> "$settings"
    sed -n 's/^add\t//p' <<<"$missing" >> "$settings"
    echo "added to $settings: $(sed -n 's/^add\t\([^=]*\)=.*/\1/p' <<<"$missing" | tr '\n' ' ')"
    while IFS=$'\t' read -r kind added number written; do
      [ "$kind" = blanked ] || continue
      echo "run-server.sh: $settings line $number sets no key the host reads, for blanks around its key, so the added $added holds: write $written in line $number and remove the added line" >&2
    done <<<"$missing"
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

# Runs the updater (with XDG_DOCUMENTS_DIR=$1 when not empty) and waits for
# it so that a stop reaches it: SIGINT or SIGTERM to the run command (or a
# closed terminal) ends it as Ctrl-C does, with the update cancelled and the
# database put back, and the run command goes on only once it has ended, so
# nothing the updater still uses is removed under it. The run command then
# ends with 128 and the signal's number. The updater keeps the terminal as
# its input (a command run in the background would get /dev/null): its
# questions are asked there.
run_updater() {
  local pid= stop= status
  trap 'stop=2; [ -z "$pid" ] || kill -INT "$pid" 2>/dev/null || true' INT
  trap 'stop=15; [ -z "$pid" ] || kill -INT "$pid" 2>/dev/null || true' TERM
  trap 'stop=1; [ -z "$pid" ] || kill -INT "$pid" 2>/dev/null || true' HUP
  if [ -n "$1" ]; then
    XDG_DOCUMENTS_DIR=$1 "$bin/UpdateLdDb" <&0 &
  else
    "$bin/UpdateLdDb" <&0 &
  fi
  pid=$!
  [ -z "$stop" ] || kill -INT "$pid" 2>/dev/null || true
  # A signal ends the wait at once (with 128 and its number) while the
  # updater still runs: wait again.
  while :; do
    status=0
    wait "$pid" || status=$?
    [ "$status" -gt 128 ] && kill -0 "$pid" 2>/dev/null || break
  done
  trap - INT TERM HUP
  if [ -n "$stop" ]; then
    echo "run-server.sh: stopped while the updater ran; the server was not started" >&2
    [ -z "$1" ] || rm -rf "$1"
    exit $((128 + stop))
  fi
  return "$status"
}

if [ -x "$bin/UpdateLdDb" ]; then
  updater_documents=
  if [ ! "$data" -ef "$default_data" ]; then
    # The updater creates, and upgrades without asking, only the database of
    # the data folder in its Documents folder (a named file must exist, and
    # without a terminal its question is answered no): the folder served is
    # given to it there, through a Documents folder of its own.
    updater_documents=$(mktemp -d)
    trap 'rm -rf "$updater_documents"' EXIT
    mkdir "$updater_documents/Korvex Corp"
    ln -s "$data" "$updater_documents/Korvex Corp/HttpLodesSys"
  fi
  status=0
  run_updater "$updater_documents" || status=$?
  if [ -n "$updater_documents" ]; then
    rm -rf "$updater_documents"
    trap - EXIT
  fi
  if [ "$status" -eq 254 ]; then
    # Refused: most likely a host that started on the folder after the look
    # above, whose line says so in the host's words.
    "$bin/HttpLodes" --check --data-dir "$data" "$@" || true
    echo "run-server.sh: the updater refused to run (its lines above say why): the server was not started" >&2
    exit 1
  fi
  [ "$status" -eq 0 ] || exit "$status"
else
  echo "UpdateLdDb is not built yet: the server runs without a database" >&2
fi

# The host takes the folder's turn itself, and must not inherit ours.
exec {turn}<&-
exec "$bin/HttpLodes" --data-dir "$data" "$@"
