// A failure that goes on, told once: each of its forms the first time it
// comes, and its end once. A disk that fills and frees room by turns
// (an archiver making and removing its files) fails and succeeds again and
// again; that is one failure to an operator until things have gone well
// for a while (kQuiet), and only then is a new failure said again.
//
// Thread-safety: none; each user keeps its own on one thread.
#pragma once

#include <chrono>
#include <set>
#include <string>

namespace journalix {

class Episode {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kQuiet{10};

  // A failure of the form `what`: true when it is to be said.
  bool Fail(const std::u16string& what, Clock::time_point now = Clock::now()) {
    if (!failing_ && recovered_ && now - recovered_at_ >= kQuiet) {
      said_.clear();  // a new failure after a long good spell
      recovered_ = false;
    }
    failing_ = true;
    return said_.insert(what).second;
  }

  // A success: true when it ends a failure whose end is not said yet.
  bool Succeed(Clock::time_point now = Clock::now()) {
    if (!failing_) return false;
    failing_ = false;
    recovered_at_ = now;
    if (recovered_) return false;
    recovered_ = true;
    return true;
  }

  bool failing() const { return failing_; }

 private:
  std::set<std::u16string> said_;
  bool failing_ = false;
  bool recovered_ = false;  // the end of this failure was said
  Clock::time_point recovered_at_{};
};

}  // namespace journalix
