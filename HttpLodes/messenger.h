// The host's reports (KxLodestarPlugin::IMessenger): the plug-ins' error,
// info and notice messages and the host's own, one line each on the host's
// log (standard error by default), and the display texts of the text
// catalogue.
//
// A line reads "<UTC time> <LEVEL> [serial=<8 hex digits> name=<device>
// from=<sender>] <text>"; the bracket shows what the sender gives and is left
// out without a sender. Line breaks inside a text become " | " so that one
// report stays one line.
//
// Thread-safety: every function may be called from any thread; lines never
// interleave.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "kxlodestar/plugin.h"
#include "ldx/core/text_catalogue.h"

namespace httplodes {

class Messenger final : public KxLodestarPlugin::IMessenger {
 public:
  enum class Level { kError, kInfo, kNotice };
  using Sink = std::function<void(std::string_view line)>;

  // `texts` must outlive the messenger. Without a sink, lines go to stderr.
  explicit Messenger(const ldx::TextCatalogue* texts, Sink sink = {});
  ~Messenger() override = default;

  void Error(From* sender, const char16_t* text) override;
  void Info(From* sender, const char16_t* text) override;
  void Notice(From* sender, const char16_t* text) override;
  const char16_t* GetText(const char* key, int form) override;

  // The host's own reports.
  void Report(Level level, std::string_view text);

  // While `hold`, the plug-ins' error reports that carry a code are not
  // written (the host has said in one line what they would each repeat: a
  // settings key each blames); the host's own are, and so are the plug-ins'
  // lines without a code, such as those naming a library left out.
  void HoldBackPluginErrors(bool hold) { hold_back_errors_.store(hold); }

 private:
  void Write(Level level, From* sender, std::string_view text);

  const ldx::TextCatalogue* texts_;
  Sink sink_;
  std::mutex mu_;  // serialises the lines
  std::atomic<bool> hold_back_errors_{false};
};

// The UTC time as "YYYY-MM-DD hh:mm:ss" (shared by the host's log lines).
std::string LogTimeStamp();

}  // namespace httplodes
