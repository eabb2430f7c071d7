// Every test program starts with the stop signals (SIGINT, SIGTERM, SIGHUP)
// at their defaults, whatever the runner left them at. The programs under
// test keep a stop signal they are started with ignored, as nohup asks; a
// runner that ignores one (a script that starts the suite in the background
// gets SIGINT ignored, nohup SIGHUP) would otherwise pass that on to every
// program a test starts and stops with it. Tests that start a program with
// a stop ignored say so themselves.
//
// Before any other initialiser (priority 101, the first one free), so that
// what the platform library reads of the start (platform::IgnoredAtStart)
// is read after it.
#include <signal.h>

#include <initializer_list>

namespace {

__attribute__((constructor(101))) void StopSignalsAtDefault() {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) signal(signal_number, SIG_DFL);
}

}  // namespace
