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
# written. Two run commands on one data folder take turns preparing it. A
# stop (SIGINT, SIGTERM, SIGHUP) before the host runs ends the run command
# with 128 and the signal's number and starts no host; one while the
# updater runs cancels the update before the run command ends. One the run
# command was started with ignored (SIGHUP under nohup) stays ignored, by
# the updater and the host too: the update runs to its end and the host
# serves on. Every stop reaches the updater as SIGTERM, so a run command
# started with SIGTERM ignored cancels no update: it ends once the update has
# run to its end.
#
# With LODESTAR_PROGRAMS set to a folder of programs built before (the tests
# run this command on their own build), nothing is installed or built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Stops are trapped until the host is exec'd, not left to their defaults:
# bash drops a SIGINT whose foreground command did not die of it (the
# signal went to the run command alone), and would leave the updater's
# Documents folder behind. Bash runs a trap only once the foreground
# command has ended, so what may wait long runs through run_stoppable. A
# stop ignored at the start cannot be trapped: it stays ignored here and in
# all that the run command starts.
stop=
child=
updater_documents=
stopped() {
  stop=$1
  if [ -n "$child" ]; then
    # SIGTERM, not SIGINT: a program started in the background of a script
    # starts with SIGINT ignored, and the updater keeps it so. SIGTERM's
    # default ends it before it has set its handler, before it has touched
    # the database; its handler, once set, cancels the update as on Ctrl-C.
    [ "$child" = starting ] || kill -TERM "$child" 2>/dev/null || true
    # Not a bare return: in a trap that gives the status of the command
    # the trap broke into (the wait's 128 and more), and set -e ends the
    # run command at once, its child still running.
    return 0
  fi
  # Said whether or not a terminal is left to show it.
  echo "run-server.sh: stopped; the server was not started" >&2 || true
  exit $((128 + stop))
}
trap 'stopped 2' INT
trap 'stopped 15' TERM
trap 'stopped 1' HUP
trap '[ -z "$updater_documents" ] || rm -rf "$updater_documents"' EXIT

# Runs "$@" in the background with the terminal as its input (a command run
# in the background would get /dev/null: the updater asks its questions
# there) and waits for it, so that a stop reaches it at once: it is ended
# and waited for, and only then does the run command end, saying that it
# stopped $1, so nothing it still uses is removed under it. Otherwise its
# exit code.
run_stoppable() {
  local what=$1 status
  shift
  # A stop between its start and the knowledge of its pid is passed on
  # right after.
  child=starting
  "$@" <&0 &
  child=$!
  [ -z "$stop" ] || kill -TERM "$child" 2>/dev/null || true
  # A signal ends the wait at once (with 128 and its number) while the
  # child still runs: wait again.
  while :; do
    status=0
    wait "$child" || status=$?
    [ "$status" -gt 128 ] && kill -0 "$child" 2>/dev/null || break
  done
  child=
  if [ -n "$stop" ]; then
    echo "run-server.sh: stopped $what; the server was not started" >&2 || true
    exit $((128 + stop))
  fi
  return "$status"
}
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
    --help | -h | --check)
      trap - INT TERM HUP
      exec "$bin/HttpLodes" "$@"
      ;;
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
  # The host ends lines at LF alone and drops one CR before it: any other
  # CR is part of the line. In a comment it is read as nothing, unless an
  # editor shows a key line after it, which the host reads as part of the
  # line before; in a key line the host reads it into the key or the value.
  # The first such line, counted at LF as the host counts.
  cr_line=$(LC_ALL=C awk '
    NR == 1 { sub(/^\357\273\277/, "") }
    { sub(/\r$/, "") }
    !index($0, "\r") { next }
    {
      n = split($0, parts, "\r")
      for (i = 2; i <= n; ++i) {
        if (parts[i] !~ /^[ \t]*#/ && index(parts[i], "=")) { print NR "\tend"; exit }
      }
    }
    /^[ \t]*#/ || !index($0, "=") { next }
    {
      key = substr($0, 1, index($0, "=") - 1)
      print NR (index(key, "\r") ? "\tkey" : "\tvalue\t" key)
      exit
    }' "$settings")
  if [ -n "$cr_line" ]; then
    IFS=$'\t' read -r number kind key <<<"$cr_line"
    case $kind in
      end) refuse_settings "line $number holds a CR alone as a line end, so the host reads the key line after it as part of line $number: $as_utf8" ;;
      key) refuse_settings "line $number holds a CR inside its key, which the host reads as part of the key: remove it" ;;
      *) refuse_settings "line $number holds a CR inside the value of $key, which the host reads as part of the value: remove it" ;;
    esac
  fi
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
  # The lock is the open folder's, which the run command keeps: it stays
  # when flock has ended.
  run_stoppable "while it waited for $data" flock "$turn"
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

if [ -x "$bin/UpdateLdDb" ]; then
  updater_documents=
  if [ ! "$data" -ef "$default_data" ]; then
    # The updater creates, and upgrades without asking, only the database of
    # the data folder in its Documents folder (a named file must exist, and
    # without a terminal its question is answered no): the folder served is
    # given to it there, through a Documents folder of its own.
    updater_documents=$(mktemp -d)
    mkdir "$updater_documents/Korvex Corp"
    ln -s "$data" "$updater_documents/Korvex Corp/HttpLodesSys"
  fi
  # A stop while it runs ends it as Ctrl-C does: the update is cancelled
  # and the database put back.
  status=0
  if [ -n "$updater_documents" ]; then
    XDG_DOCUMENTS_DIR=$updater_documents run_stoppable "while the updater ran" "$bin/UpdateLdDb" ||
      status=$?
    rm -rf "$updater_documents"
    updater_documents=
  else
    run_stoppable "while the updater ran" "$bin/UpdateLdDb" || status=$?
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
# Stops are the host's from here. Reset before the exec, not by it: one
# whose trap is still pending then ends the run command (bash sends it to
# itself again, at its default) where the exec would drop it and the host
# start all the same. The host gets the defaults, but for a stop the run
# command was started with ignored, which bash cannot reset: that one stays
# ignored by the host as well.
trap - INT TERM HUP
exec "$bin/HttpLodes" --data-dir "$data" "$@"
