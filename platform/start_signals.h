// The stop signals (SIGINT, SIGTERM, SIGHUP) a program was started with
// ignored. Whoever starts a program so asks it to live through that signal:
// nohup ignores SIGHUP so that a closed terminal ends nothing, and a command
// a script starts in the background gets SIGINT ignored. A program of the
// system keeps such a signal ignored: it sets no handler over it and waits
// for none of it (a blocked signal is queued even while it is ignored, so a
// sigwait would take it all the same), and the children it starts through
// Process start with it ignored too.
//
// Read once, before main, as the program (or a module that holds its own
// copy of this library) is loaded, so that nothing the program does first
// can change what is read. No program of the system ignores a stop signal
// itself, so a module that a host loads later reads the same. Other signals
// are not kept: what a program ignores for its own sake (the host's SIGPIPE)
// asks nothing of its children, and an ignored SIGCHLD passed on would leave
// a child unable to wait for children of its own.
//
// Thread-safe: nothing changes after the start.
#pragma once

#include <signal.h>

#include <initializer_list>

namespace platform {

// True when `signal_number` is SIGINT, SIGTERM or SIGHUP and was ignored
// (SIG_IGN) when the program started. Async-signal-safe, so it may be asked
// between fork and exec.
bool IgnoredAtStart(int signal_number);

// The set of those of `signal_numbers` that were not ignored at the start:
// the stop signals a program may block and wait for.
sigset_t NotIgnoredAtStart(std::initializer_list<int> signal_numbers);

}  // namespace platform
