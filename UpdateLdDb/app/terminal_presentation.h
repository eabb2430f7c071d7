// The updater's presentation on a terminal, in place of its dialog and
// message boxes. Status texts and progress go to standard output: the
// progress as one line rewritten in place when standard output is a
// terminal, otherwise as a line each time it passes another ten points, so
// logs stay short. Messages go to standard error, headed by the program's
// display name. Questions are asked on standard input when it is a
// terminal; otherwise Yes/No answers No and Retry/Cancel answers Cancel, so
// the program never waits for input that cannot come. An abort request
// (SIGINT, SIGTERM, SIGHUP) while a question waits answers it No or Cancel.
//
// Thread-safety: one thread (see presentation.h).
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "UpdateLdDb/app/presentation.h"

namespace updldb {

class TerminalPresentation : public Presentation {
 public:
  // `abort` (may be null) is watched while a question waits for its answer.
  // REQUIRES: `abort` outlives this object.
  explicit TerminalPresentation(const std::atomic<bool>* abort);

  void Status(const std::u16string& text) override;
  void Progress(int percent) override;
  void Warn(const std::u16string& text) override;
  void Inform(const std::u16string& text) override;
  bool AskYesNo(const std::u16string& text) override;
  bool AskRetryCancel(const std::u16string& text) override;

 private:
  void EndProgressLine();
  void Message(const std::u16string& text);
  // 'y'/'n' or 'r'/'c' as the answer `yes`/`no` stand for; nullopt when no
  // answer can come (no terminal, end of input, abort).
  std::optional<bool> Ask(const char* choices, char yes, char no);
  std::optional<std::string> ReadLine();

  const std::atomic<bool>* abort_;
  bool interactive_;        // standard input is a terminal
  bool progress_in_place_;  // standard output is a terminal
  bool line_open_ = false;  // a progress line waits for its line end
  int last_percent_ = -1;
  int last_tens_ = -1;
};

}  // namespace updldb
