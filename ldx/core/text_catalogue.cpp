/*
 * Turns key=text lines into a map from key to UTF-16 text, unescaping each text before converting
 * it, and answers lookups with the empty text for unknown keys.
 */
#include "ldx/core/text_catalogue.h"

#include "platform/utf.h"

namespace ldx {
namespace {

std::string Unescape(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end is copied as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      plain += text[i];
      continue;
    }
    switch (text[++i]) {
      case 'n':
        plain += '\n';
        break;
      case 't':
        plain += '\t';
        break;
      case '\\':
        plain += '\\';
        break;
      // For example, "\q" stays as a backslash and q, while "\\n" gives a backslash followed by n.
      default:
        plain += '\\';
        plain += text[i];
        break;  // not an escape: kept as written
    }
  }
  return plain;
}

}  // namespace

TextCatalogue::TextCatalogue(const KeyValueLines& lines) {
  // If a key occurs twice, the later text replaces the earlier one.
  for (const auto& [key, text] : lines) texts_[key] = platform::Utf8ToUtf16(Unescape(text));
}

std::unique_ptr<TextCatalogue> TextCatalogue::Load(const std::string& path, std::string* error) {
  std::optional<KeyValueLines> lines = ReadKeyValueFile(path, error);
  if (!lines) return nullptr;
  return std::make_unique<TextCatalogue>(*lines);
}

const char16_t* TextCatalogue::Find(std::string_view key) const {
  // std::less<> lets find take the string_view without building a std::string.
  auto it = texts_.find(key);
  // The empty literal has static storage, so the pointer returned on a miss never dangles.
  return it == texts_.end() ? u"" : it->second.c_str();
}

}  // namespace ldx
