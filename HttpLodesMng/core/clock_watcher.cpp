/*
 * Detects clock settings with a real-time timerfd armed far ahead with cancel-on-set. A read
 * failing with ECANCELED means the clock was set, and the timer is then armed again.
 */
#include "HttpLodesMng/core/clock_watcher.h"

#include <errno.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

#include "platform/system_error.h"

namespace lodesmng {

ClockWatcher::ClockWatcher() {
  fd_ = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd_ < 0) platform::ThrowSystemError("timerfd_create", "CLOCK_REALTIME");
  Arm();
}

ClockWatcher::~ClockWatcher() { close(fd_); }

void ClockWatcher::Arm() {
  itimerspec spec{};
  spec.it_value.tv_sec = time(nullptr) + 10 * 365 * 86400L;  // never expires by itself
  if (timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) != 0) {
    platform::ThrowSystemError("timerfd_settime", "CLOCK_REALTIME");
  }
}

bool ClockWatcher::Changed() {
  uint64_t expirations = 0;
  // A successful read, or any other error such as EAGAIN with nothing pending, counts as no
  // change.
  if (read(fd_, &expirations, sizeof expirations) >= 0 || errno != ECANCELED) return false;
  Arm();
  return true;
}

}  // namespace lodesmng
