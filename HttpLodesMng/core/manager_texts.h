// The manager's string table: texts addressed by number, in the text
// catalogue's form (id=text, "\n" for a line break). The program's own table
// is built in; a file HttpLodesMngRes.txt beside the program replaces it
// whole, as a translation would.
//
// The folder word, the registry word and the lock name (strings 900, 901,
// 1011) are shared with the host and the updater, so they never come from a
// replacement table: the folders and the lock stay where the other programs
// look for them.
//
// Thread-safety: immutable after construction.
#pragma once

#include <memory>
#include <string>

#include "ldx/core/format.h"
#include "ldx/core/text_catalogue.h"
#include "platform/utf.h"

namespace lodesmng {

// Ids of the strings the core uses.
enum StringId : int {
  kStrCaption = 1000,
  kStrAddressInvalid = 2117,
  kStrPortInvalid = 2118,
  kStrFolderTooLong = 2119,
  kStrSettingsWriteFailed = 2120,
  kStrPluginSettingsFailed = 2123,
  kStrUpdaterFailed = 2150,
};

inline constexpr char kResourceFileName[] = "HttpLodesMngRes.txt";

class ManagerTexts {
 public:
  // The built-in table.
  ManagerTexts();
  explicit ManagerTexts(const ldx::KeyValueLines& lines) : catalogue_(lines) {}

  // <program_folder>/HttpLodesMngRes.txt when it can be read, else the
  // built-in table (a missing file is not reported).
  static ManagerTexts Load(const std::string& program_folder);

  // The text of `id` as UTF-8; "" when the table has none.
  std::string Text(int id) const;

  // The text of `id` used as a format with `args` ("%d" an integer, "%s" a
  // UTF-16 text), as UTF-8. A replacement table whose format does not fit
  // the arguments gives "", never reads past them.
  template <class... Args>
  std::string Format(int id, const Args&... args) const {
    return platform::Utf16ToUtf8(korvex::FormatW(platform::Utf8ToUtf16(Text(id)), args...));
  }

 private:
  ldx::TextCatalogue catalogue_;
};

}  // namespace lodesmng
