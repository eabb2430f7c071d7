// Tells when the system clock was set, in place of watching the system
// event log for clock changes: a timerfd armed far in the future on the
// real-time clock with TFD_TIMER_CANCEL_ON_SET, which the kernel cancels
// whenever the clock is set discontinuously. Its descriptor can be polled;
// Changed() never blocks.
// Thread-safety: one thread.
#pragma once

namespace lodesmng {

class ClockWatcher {
 public:
  // Throws std::system_error when the timer cannot be made.
  ClockWatcher();
  ~ClockWatcher();
  ClockWatcher(const ClockWatcher&) = delete;
  ClockWatcher& operator=(const ClockWatcher&) = delete;

  int fd() const { return fd_; }
  // True once for each change of the clock since the last call.
  bool Changed();

 private:
  void Arm();
  int fd_ = -1;
};

}  // namespace lodesmng
