// The settings the host hands to the plug-ins (KxLodestarPlugin::ISettings):
// the key=value lines of <data>/PluginSettings.txt, read once at start-up.
//
// The manager writes paths in the form of the system it came from: it puts
// the placeholder "[MyLodesDocument]" for the folder that holds the data
// folder and separates folders with backslashes. The plug-ins need real
// paths, so every "[MyLodesDocument]" is replaced by that folder, and in a
// value that names a path (it begins with the placeholder, with "/" or with
// a "%" variable) every backslash becomes "/". Other values are kept as
// written. When a key occurs twice, the later line holds. A line without
// "=" holds no key, and a key with blanks around it (`Plugin-Language =
// ENG`) is kept with its blanks, which no plug-in asks for: such lines are
// kept aside, so that the host can name them with what to write (a key the
// operator meant to set would otherwise go silently unset). Keys are not
// trimmed: the manager finds its lines by their exact beginning.
//
// Besides the file's lines the host adds what it alone knows: its number of
// request workers as "HttpLodes-Workers" (a line of that key in the file is
// overridden), so that a plug-in can keep slow work to a share of them.
//
// Thread-safety: immutable once the host has set its own values, before any
// plug-in is loaded; GetValue may then be called from any thread. The texts
// it returns live as long as the object.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kxlodestar/plugin.h"
#include "ldx/core/key_value_file.h"

namespace httplodes {

inline constexpr char kDocumentPlaceholder[] = "[MyLodesDocument]";
inline constexpr char kWorkersSetting[] = "HttpLodes-Workers";

// A line of the settings file whose meaning reaches no plug-in: `number`
// counts from 1, `problem` says what is wrong with it and what to write.
struct SettingLineProblem {
  size_t number = 0;
  std::string text;
  std::string problem;
};

class PluginSettings final : public KxLodestarPlugin::ISettings {
 public:
  // `company_folder` replaces the placeholder.
  PluginSettings(const ldx::KeyValueLines& lines, const std::string& company_folder);
  ~PluginSettings() override = default;

  // The file at `path`; null when it cannot be read, with `error` set.
  static std::unique_ptr<PluginSettings> Load(const std::string& path,
                                              const std::string& company_folder,
                                              std::string* error);

  // The value of `key`, or null when the key is not set (or `key` is null).
  const char16_t* GetValue(const char16_t* key) override;

  // Sets a value of the host's own; only before the plug-ins are loaded.
  void SetHostValue(const std::string& key, const std::string& value);

  size_t size() const { return values_.size(); }

  // The file's lines that set nothing a plug-in reads, in file order (from
  // Load only).
  const std::vector<SettingLineProblem>& line_problems() const { return line_problems_; }

 private:
  std::map<std::u16string, std::u16string, std::less<>> values_;
  std::vector<SettingLineProblem> line_problems_;
};

// The lines of `content` that ldx::ParseKeyValueLines passes over for want
// of "=" (but for lines of blanks and TABs only, and comments, indented or
// not), and those whose key it keeps with blanks or TABs around it (exposed
// for tests).
std::vector<SettingLineProblem> SettingLineProblems(std::string_view content);

// The value as the plug-ins see it (exposed for tests).
std::string ExpandSettingValue(const std::string& value, const std::string& company_folder);

}  // namespace httplodes
