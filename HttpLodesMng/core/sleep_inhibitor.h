// Keeps the computer from sleeping while the manager asks it to (registry
// value "sleep" = 1), in place of the continuous system-required execution
// state: a "sleep" block inhibitor of logind, held through the descriptor
// logind hands out over the system bus and dropped by closing it.
//
// Needs a QCoreApplication. Thread-safety: one thread.
#pragma once

#include <string>

namespace lodesmng {

class SleepInhibitor {
 public:
  SleepInhibitor() = default;
  ~SleepInhibitor() { Release(); }
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  // Takes the inhibitor (again holding at most one). False when logind
  // cannot be reached, with `error` saying why.
  bool Hold(std::string* error);
  void Release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The manager's registry value "sleep" (default 1): when it is 1, takes the
// inhibitor (a failure is reported on stderr: the manager runs on). True
// only when the computer is now kept awake, which is what box 1016 shows;
// the value stays as the operator set it, so the next start asks again.
bool KeepAwakeWhenAsked(SleepInhibitor& inhibitor);

}  // namespace lodesmng
