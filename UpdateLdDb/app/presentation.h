// What the updater shows and asks, apart from how: the run controller and
// the start-up speak to this interface; the terminal presentation shows it
// on a terminal or in a log, and tests script it.
//
// Every call comes from the one thread that runs the start-up and the run
// controller (never from a job's worker), so implementations need no lock.
#pragma once

#include <string>

namespace updldb {

class Presentation {
 public:
  virtual ~Presentation() = default;

  // A job starts; `text` is its status text.
  virtual void Status(const std::u16string& text) = 0;
  // The running job's progress, 0 to 100; called often, with repeats.
  virtual void Progress(int percent) = 0;
  // A warning the user acknowledges (a refusal, a failure, a cancel).
  virtual void Warn(const std::u16string& text) = 0;
  // A notice the user acknowledges.
  virtual void Inform(const std::u16string& text) = 0;
  // True for Yes. Where no answer can come, No.
  virtual bool AskYesNo(const std::u16string& text) = 0;
  // True for Retry. Where no answer can come, Cancel.
  virtual bool AskRetryCancel(const std::u16string& text) = 0;
};

}  // namespace updldb
