/*
 * Records, once and before main, which of SIGINT, SIGTERM and SIGHUP were set to SIG_IGN as the
 * program started, and answers every later question from that fixed set.
 */
#include "platform/start_signals.h"

namespace platform {
namespace {

sigset_t ReadIgnoredStops() {
  sigset_t ignored;
  sigemptyset(&ignored);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    // A null new action makes sigaction only read the current disposition, changing nothing.
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      sigaddset(&ignored, signal_number);
    }
  }
  return ignored;
}

// Read on first use, whichever static initialiser that is in, and never later
// than the one below.
const sigset_t& IgnoredStops() {
  static const sigset_t ignored = ReadIgnoredStops();
  return ignored;
}

// Forces the read during static initialisation, so a handler the program installs later cannot
// change what was recorded.
[[maybe_unused]] const sigset_t& g_read_before_main = IgnoredStops();

}  // namespace

bool IgnoredAtStart(int signal_number) {
  return signal_number > 0 && signal_number < NSIG &&
         sigismember(&IgnoredStops(), signal_number) == 1;
}

sigset_t NotIgnoredAtStart(std::initializer_list<int> signal_numbers) {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : signal_numbers) {
    if (!IgnoredAtStart(signal_number)) sigaddset(&set, signal_number);
  }
  return set;
}

}  // namespace platform
