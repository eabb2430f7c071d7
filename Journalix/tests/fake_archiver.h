// A stand-in for the archiver whose every step a test holds and watches.
//
// `<archiver> a <zip> <db3>` writes "half" into the archive, then waits for
// the file "gate-a" beside the script, then makes the archive: the file's
// bytes followed by "whole". `<archiver> t <zip>` waits for "gate-t", then
// succeeds when the archive ends with "whole". Each call is appended to
// "calls" ("a LdxLog_0001.db3", "t LdxLog_0001.zip") once the half archive
// is there; its pid goes to "pid", and the pid of a process it starts and
// keeps while it waits (as a real archiver may start helpers) to "child".
// The descriptors each of the two holds then (`ls -l /proc/<pid>/fd`) go to
// "fds" and "child-fds" before the call is appended. `<archiver> l -slt
// <zip>` lists the one member of a whole archive as 7-Zip does (its name is
// the archive's with ".db3", its size and CRC those of the bytes before
// "whole"), at once and unrecorded.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace journalix {

class FakeArchiver {
 public:
  explicit FakeArchiver(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    std::ofstream(path()) << R"sh(#!/bin/sh
dir=$(dirname "$0")
if [ "$1" = l ]; then
  [ "$(tail -c 5 "$3")" = whole ] || exit 2
  size=$(($(wc -c < "$3") - 5))
  crc=$(head -c "$size" "$3" | gzip -c | tail -c 8 | od -An -tx4 | awk '{print toupper($1)}')
  printf -- '----------\nPath = %s\nSize = %s\nCRC = %s\n\n' "$(basename "$3" .zip).db3" "$size" "$crc"
  exit 0
fi
sleep 1000 >/dev/null 2>&1 &
echo $! > "$dir/child"
echo $$ > "$dir/pid"
if [ "$1" = a ]; then printf half > "$2"; fi
ls -l /proc/$$/fd > "$dir/fds" 2>&1
ls -l /proc/$!/fd > "$dir/child-fds" 2>&1
echo "$1 $(basename "${3:-$2}")" >> "$dir/calls"
while [ ! -e "$dir/gate-$1" ]; do sleep 0.01; done
kill $!
case $1 in
  a) { cat "$3"; printf whole; } > "$2" ;;
  t) [ "$(tail -c 5 "$2")" = whole ] ;;
esac
)sh";
    std::filesystem::permissions(path(), std::filesystem::perms::owner_all);
  }

  std::string path() const { return (dir_ / "archiver.sh").string(); }
  // Lets the archiver's "a" or "t" steps through, now and from then on.
  void Open(const std::string& step) const { std::ofstream(dir_ / ("gate-" + step)); }

  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::ifstream in(dir_ / "calls");
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }
  // The last call's process and the one it started.
  pid_t Pid() const { return Read("pid"); }
  pid_t Child() const { return Read("child"); }
  // What the last call's process (`whose` "fds") or the one it started
  // ("child-fds") held: each descriptor's number and what it links to
  // ("socket:[...]", a path).
  std::map<int, std::string> Descriptors(const char* whose) const {
    std::map<int, std::string> fds;
    std::ifstream in(dir_ / whose);
    for (std::string line; std::getline(in, line);) {
      // Not "total 0", nor a complaint of ls; a number with no space before
      // it starts at 0.
      const size_t arrow = line.find(" -> ");
      if (arrow == std::string::npos || arrow == 0) continue;
      const size_t number = line.rfind(' ', arrow - 1) + 1;
      fds[std::atoi(line.c_str() + number)] = line.substr(arrow + 4);
    }
    return fds;
  }

 private:
  pid_t Read(const char* name) const {
    pid_t pid = 0;
    std::ifstream(dir_ / name) >> pid;
    return pid;
  }

  std::filesystem::path dir_;
};

// Whether `pid` still runs: a process that ended but was not yet reaped (a
// zombie left to whoever adopted it) does not.
inline bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (pid <= 0 || !std::getline(stat, line)) return false;
  const size_t state = line.rfind(')');
  return state != std::string::npos && state + 2 < line.size() && line[state + 2] != 'Z';
}

// Waits up to a minute, generous for a loaded machine, for `condition`.
inline bool WaitFor(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether `pid` ends within WaitFor's minute: a killed process dies when it
// next runs, not at the kill.
inline bool Ends(pid_t pid) {
  return WaitFor([pid] { return !Alive(pid); });
}

}  // namespace journalix
