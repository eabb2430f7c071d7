// When a failure that goes on, and its end, are said, so that the last line
// of their kind an operator reads is true: a failure is said, each of its
// forms the first time it comes while it goes on; its end is said; a failure
// that comes back after its end was said is said again. A disk that fills
// and frees room by turns (an archiver making and removing its files) must
// not say a pair of lines at every try: a failure that comes back is said
// a spacing (a minute) after the failure line before at the earliest, and
// an end as long after the end before. One whose spacing is not up is
// held, and said once it is (see due() and Due()), in its latest words, if
// what it says still holds: a held end is dropped when the failure comes
// back (the failure line said last is true again), a held failure when it
// ends before its turn (nothing was said, nothing to take back). At a stop,
// Last() gives the held line whatever its turn.
//
// Thread-safety: none; each user keeps its own on one thread.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace journalix {

class Episode {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kSpacing{1};

  // A line to say now.
  struct Line {
    bool failure;  // else the failure's end
    std::u16string text;
  };

  explicit Episode(Clock::duration spacing = kSpacing) : spacing_(spacing) {}

  // A failure of the form `what`, told by `line`: true when `line` is to be
  // said now; else it is said already, or held.
  bool Fail(const std::u16string& what, const std::u16string& line,
            Clock::time_point now = Clock::now()) {
    failing_ = true;
    if (last_ == Said::kFailure) {
      held_.reset();  // an end held: the failure line said is true again
      if (!forms_.insert(what).second) return false;
      failure_at_ = now;
      return true;
    }
    if (last_ == Said::kNothing || now >= failure_at_ + spacing_) {
      SaidFailure(what, now);
      return true;
    }
    held_ = Line{true, line};
    held_form_ = what;
    return false;
  }

  // A success. `words()` gives the line that tells the failure's end; it is
  // asked for only when there is an end to tell. The line, when it is to be
  // said now; else nothing, or it is held.
  template <typename Words>
  std::optional<std::u16string> Succeed(const Words& words, Clock::time_point now = Clock::now()) {
    failing_ = false;
    if (last_ != Said::kFailure) {
      held_.reset();  // a failure held: it ended before its turn
      return std::nullopt;
    }
    if (!ended_once_ || now >= recovery_at_ + spacing_) {
      SaidRecovery(now);
      return words();
    }
    if (!held_) held_ = Line{false, words()};
    return std::nullopt;
  }

  // When the held line comes due, if one is held.
  std::optional<Clock::time_point> due() const {
    if (!held_) return std::nullopt;
    return held_->failure ? failure_at_ + spacing_ : recovery_at_ + spacing_;
  }

  // The held line, when its turn has come by `now`; it is said then.
  std::optional<Line> Due(Clock::time_point now = Clock::now()) {
    const std::optional<Clock::time_point> at = due();
    if (!at || now < *at) return std::nullopt;
    return Take(now);
  }

  // The held line whatever its turn: at a stop, where it is the last word.
  std::optional<Line> Last(Clock::time_point now = Clock::now()) {
    if (!held_) return std::nullopt;
    return Take(now);
  }

  bool failing() const { return failing_; }

 private:
  enum class Said { kNothing, kFailure, kRecovery };

  Line Take(Clock::time_point now) {
    Line line = std::move(*held_);
    if (line.failure) {
      SaidFailure(held_form_, now);
    } else {
      SaidRecovery(now);
    }
    return line;
  }

  void SaidFailure(const std::u16string& what, Clock::time_point now) {
    held_.reset();
    last_ = Said::kFailure;
    failure_at_ = now;
    forms_ = {what};
  }
  void SaidRecovery(Clock::time_point now) {
    held_.reset();
    last_ = Said::kRecovery;
    recovery_at_ = now;
    ended_once_ = true;
  }

  Clock::duration spacing_;
  bool failing_ = false;
  Said last_ = Said::kNothing;      // the kind of the last line said
  std::set<std::u16string> forms_;  // said since the last failure line after an end
  Clock::time_point failure_at_{};  // the last failure line
  Clock::time_point recovery_at_{};
  bool ended_once_ = false;  // recovery_at_ is set
  std::optional<Line> held_;
  std::u16string held_form_;  // of a held failure
};

}  // namespace journalix
