/*
 * Reads and rewrites key=value text files. ParseKeyValueLines splits content into entries, and
 * ReadKeyValueFile joins it to ReadWholeFile. SetKeyValue reads the existing file whole, edits the
 * first matching line in place or appends one, then hands the full text to an atomic write. Errors
 * are reported through the optional error string as call, path and strerror text.
 */
#include "ldx/core/key_value_file.h"

#include <errno.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/fs.h"

namespace ldx {

KeyValueLines ParseKeyValueLines(std::string_view content) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (content.substr(0, kBom.size()) == kBom) content.remove_prefix(kBom.size());
  KeyValueLines entries;
  while (!content.empty()) {
    size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    // When no newline remains the rest is the last line, so a file without a final LF still yields
    // its last entry.
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    size_t equals = line.find('=');
    // The key ends at the first "=": "a=b=c" gives key "a" and value "b=c".
    if (equals == std::string_view::npos) continue;
    entries.emplace_back(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
  }
  return entries;
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (error != nullptr) *error = "open(" + path + "): " + strerror(errno);
    return std::nullopt;
  }
  std::ostringstream content;
  content << file.rdbuf();
  // Only badbit counts as a failure; reaching the end of the file is expected.
  if (file.bad()) {
    if (error != nullptr) *error = "read(" + path + "): " + strerror(errno);
    return std::nullopt;
  }
  return std::move(content).str();
}

std::optional<KeyValueLines> ReadKeyValueFile(const std::string& path, std::string* error) {
  std::optional<std::string> content = ReadWholeFile(path, error);
  if (!content) return std::nullopt;
  return ParseKeyValueLines(*content);
}

bool SetKeyValue(const std::string& path, std::string_view key, std::string_view value,
                 unsigned mode, std::string* error) {
  std::string content;
  // An existing file is read whole so every other line survives the rewrite. A read failure
  // returns before anything is written.
  if (platform::Exists(path)) {
    std::optional<std::string> old = ReadWholeFile(path, error);
    if (!old) return false;
    content = std::move(*old);
  } else {
    const std::string folder = std::filesystem::path(path).parent_path();
    if (!folder.empty() && !platform::CreateDirectories(folder, 0700)) {
      if (error != nullptr) *error = "mkdir(" + folder + "): " + strerror(errno);
      return false;
    }
  }
  const std::string line = std::string(key) + "=" + std::string(value);
  bool replaced = false;
  for (size_t start = 0; start < content.size() && !replaced;) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string_view current(content.data() + start, end - start);
    // The byte after the key must be "=", so key "a" matches "a=1" but not "ab=1" or a bare "a".
    if (current.size() > key.size() && current.starts_with(key) && current[key.size()] == '=') {
      const bool cr = current.ends_with('\r');
      // A trailing CR is kept so CR LF lines keep their ending: "a=1\r" set to 2 becomes "a=2\r".
      content.replace(start, end - start - (cr ? 1 : 0), line);
      replaced = true;
    }
    // After the last line, end equals the size, so start passes it and the loop stops.
    start = end + 1;
  }
  if (!replaced) {
    // Adds the missing final LF first, so the new entry is not glued onto the old last line.
    if (!content.empty() && content.back() != '\n') content += '\n';
    content += line + "\n";
  }
  platform::AtomicWriteResult written = platform::WriteFileAtomically(
      path, std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()),
      static_cast<mode_t>(mode));
  if (!written.ok()) {
    if (error != nullptr) *error = "write(" + path + "): " + strerror(written.error);
    return false;
  }
  return true;
}

}  // namespace ldx
