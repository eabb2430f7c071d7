// The display texts of the system's text keys ("LdxKestrel.moni.success"),
// in place of a resource library: a UTF-8 file of key=text lines shared by
// the host and the manager. In a text, "\n", "\t" and "\\" stand for a line
// feed, a TAB and a backslash, so that one line can hold a mail body.
//
// Thread-safety: immutable after construction; the texts returned live as
// long as the object.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ldx/core/key_value_file.h"

namespace ldx {

class TextCatalogue {
 public:
  TextCatalogue() = default;
  explicit TextCatalogue(const KeyValueLines& lines);

  // The file at `path`; null when it cannot be read, with `error` set.
  static std::unique_ptr<TextCatalogue> Load(const std::string& path, std::string* error);

  // The text of `key`; the empty text when the catalogue has none.
  const char16_t* Find(std::string_view key) const;

  size_t size() const { return texts_.size(); }

 private:
  std::map<std::string, std::u16string, std::less<>> texts_;
};

}  // namespace ldx
