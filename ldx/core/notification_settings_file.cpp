// The settings file of NotificationSettings: scrambled compact JSON, and the
// conversion of the legacy binary record.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "ldx/core/error_codes.h"
#include "ldx/core/json_helpers.h"
#include "ldx/core/json_reader.h"
#include "ldx/core/notification_settings.h"
#include "ldx/core/scrambler.h"
#include "platform/atomic_file.h"
#include "platform/utf.h"

namespace ldx {
namespace {

namespace code = NotificationCode;

// Room the scrambler asks for beyond the input, both ways.
constexpr size_t kScrambleSlack = 64;

// The legacy record: 4096 bytes, little-endian, texts in fixed 128-byte
// fields ending at their first NUL (or filling the field).
namespace legacy {
// Only a record of exactly this size is converted, and load tries conversion only for a
// descrambled payload of this length.
constexpr size_t kSize = 4096;
constexpr size_t kTextSize = 128;
// Bytes 132 to 259 and 776 to 779 lie between fields and are never read here.
constexpr size_t kSmtpAddr = 0;
constexpr size_t kSmtpPort = 128;  // unsigned 32-bit
constexpr size_t kMailFrom = 260;
constexpr size_t kMailAuth = 388;  // signed 32-bit
constexpr size_t kPop3Addr = 392;
constexpr size_t kUser = 520;
constexpr size_t kPwd = 648;
constexpr size_t kRecipients[] = {780, 908, 1036, 1164};
}  // namespace legacy

// A text field. The legacy texts were written in the system's narrow code
// page, which is UTF-8 here; the round trip through UTF-16 replaces bytes
// that are not UTF-8 so that the JSON text stays valid.
std::string LegacyText(const uint8_t* record, size_t offset) {
  const char* field = reinterpret_cast<const char*>(record + offset);
  // The length is capped at 128, so a field with no NUL ends at the field's end instead of running
  // into the next field.
  const std::string_view raw(field, strnlen(field, legacy::kTextSize));
  return platform::Utf16ToUtf8(platform::Utf8ToUtf16(raw));
}

uint32_t LegacyU32(const uint8_t* record, size_t offset) {
  // The value is assembled byte by byte, so the result does not depend on the host's byte order.
  // For example, the bytes 0x19 0x00 0x00 0x00 give 25.
  return static_cast<uint32_t>(record[offset]) | static_cast<uint32_t>(record[offset + 1]) << 8 |
         static_cast<uint32_t>(record[offset + 2]) << 16 |
         static_cast<uint32_t>(record[offset + 3]) << 24;
}

std::string TrimBlanks(const std::string& s) {
  // Only spaces and tabs are trimmed. For example, " a@b\t" becomes "a@b", and an all-blank text
  // becomes empty.
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// The code a runtime error carries as its decimal text, else `fallback`.
int CodeOf(const std::runtime_error& e, int fallback) {
  if (!korvex::IsDigits(e.what())) return fallback;
  errno = 0;
  const long n = std::strtol(e.what(), nullptr, 10);
  // strtol sets errno on overflow. That case, and a value above INT32_MAX, both give the fallback.
  return errno == 0 && n <= INT32_MAX ? static_cast<int>(n) : fallback;
}

// Reads all of `path`; false when it cannot be opened or read, or is a folder.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& content) {
  // O_CLOEXEC keeps the descriptor out of any program this process later starts.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // A folder can be opened read-only, so fstat rejects it before any read is tried.
  bool ok = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  content.clear();
  uint8_t buf[8192];
  while (ok) {
    const ssize_t n = read(fd, buf, sizeof(buf));
    // An interrupted read is retried. A read of 0 bytes is the end of the file and leaves ok true.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    content.insert(content.end(), buf, buf + n);
  }
  // The descriptor is closed on every path once open has succeeded.
  close(fd);
  return ok;
}

}  // namespace

// The result is a version 2 document with one enabled rule. The five event flags are set true, cc,
// bcc, subject and body are empty, and mailFromName is empty because the record has no such field.
picojson::value NotificationSettings::convertLegacy(const uint8_t* record, size_t length) {
  verify(record != nullptr, code::kLegacyNoRecord);
  verify(length == legacy::kSize, code::kLegacyWrongLength);

  picojson::object s;
  s["smtpAddr"] = picojson::value(LegacyText(record, legacy::kSmtpAddr));
  // The port is read unsigned, and a double holds every 32-bit value exactly.
  s["smtpPort"] = picojson::value(static_cast<double>(LegacyU32(record, legacy::kSmtpPort)));
  // The mail-auth value is read as signed, so FF FF FF FF gives -1 rather than 4294967295.
  s["mailAuth"] = picojson::value(
      static_cast<double>(static_cast<int32_t>(LegacyU32(record, legacy::kMailAuth))));
  s["pop3Addr"] = picojson::value(LegacyText(record, legacy::kPop3Addr));
  s["user"] = picojson::value(LegacyText(record, legacy::kUser));
  s["pwd"] = picojson::value(LegacyText(record, legacy::kPwd));
  s["mailFrom"] = picojson::value(LegacyText(record, legacy::kMailFrom));
  s["mailFromName"] = picojson::value(std::string());

  picojson::array to;
  // Blank recipient fields are dropped and order is kept. For example, "a@x", "", " ", "b@y" gives
  // ["a@x", "b@y"].
  for (size_t offset : legacy::kRecipients) {
    std::string address = TrimBlanks(LegacyText(record, offset));
    if (!address.empty()) to.emplace_back(std::move(address));
  }
  picojson::object recpient;
  for (const char* flag : {"battery", "comm", "ch", "extPs", "input"}) {
    recpient[flag] = picojson::value(true);
  }
  picojson::object rule;
  rule["enable"] = picojson::value(true);
  rule["mailTo"] = picojson::value(std::move(to));
  rule["mailCc"] = picojson::value(picojson::array());
  rule["mailBcc"] = picojson::value(picojson::array());
  rule["subject"] = picojson::value(std::string());
  rule["body"] = picojson::value(std::string());
  rule["recpient"] = picojson::value(std::move(recpient));

  picojson::object doc;
  // This matches the version that load demands, so a converted record passes that check.
  doc["version"] = picojson::value(2.0);
  doc["settings"] = picojson::value(std::move(s));
  doc["rule"] = picojson::value(picojson::array{picojson::value(std::move(rule))});
  return picojson::value(std::move(doc));
}

int NotificationSettings::loadFile(const char16_t* path) {
  if (path == nullptr) return code::kLoadNoPath;
  std::vector<uint8_t> content;
  // Any open or read failure, including a folder at the path, is reported as kLoadCannotOpen.
  // loadFailureWords then tells a missing file apart with stat.
  if (!ReadWholeFile(platform::Utf16ToUtf8(path), content)) return code::kLoadCannotOpen;
  return load(content);
}

std::string NotificationSettings::loadFailureWords(const std::u16string& path, int code) {
  const std::string file = platform::Utf16ToUtf8(path);
  struct stat st;
  // The missing-file advice is given only for kLoadCannotOpen with stat failing on ENOENT. Any
  // other code or stat result gets the generic text with the code number.
  if (code == code::kLoadCannotOpen && stat(file.c_str(), &st) != 0 && errno == ENOENT) {
    return "the warning-mail settings file " + file +
           " is missing: scripts/run-server.sh writes the default one, and so does the "
           "manager's first start (or copy Manager_Settings_Default.dat from beside the "
           "programs there, mode 0600)";
  }
  return "the warning-mail settings file " + file + " cannot be read (error " +
         std::to_string(code) + ")";
}

int NotificationSettings::load(std::span<const uint8_t> content) {
  // Descramble needs room for the source size minus 36, so the extra 64 bytes are more than
  // enough.
  std::vector<uint8_t> plain(content.size() + kScrambleSlack, 0);
  const int n = korvex::Descramble(content, plain, scrambleKey1.c_str(), scrambleKey2.c_str());
  switch (n) {
    case korvex::kScrambleNoMemory: return code::kLoadDescrambleNoMemory;
    case korvex::kScrambleTooSmall: return code::kLoadDescrambleTooSmall;
    case korvex::kScrambleWrongKeys: return code::kLoadWrongKeys;
    case korvex::kScrambleBadChecksum: return code::kLoadBadChecksum;
    default: break;
  }
  // The buffer is cut to the descrambled length, so the parser never sees the zero slack.
  plain.resize(static_cast<size_t>(n));

  try {
    picojson::value doc;
    // One value is read from the start; whatever follows it is ignored.
    const std::string error = korvex::JsonParse(
        doc, std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    if (!error.empty()) {
      // Text that is not JSON counts as a legacy record only when it is exactly 4096 bytes.
      // Anything else is kLoadNotJson.
      if (plain.size() != legacy::kSize) return code::kLoadNotJson;
      doc = convertLegacy(plain.data(), plain.size());
      // legacyHook receives the converted document before it is checked and applied.
      legacyHook(2, doc);
    }
    verify(doc.is<picojson::object>(), code::kLoadNotObject);
    int32_t version = 0;
    verify(korvex::JsonGetInt(doc.get<picojson::object>(), "version", version) == korvex::kJsonFound,
           code::kLoadNoVersion);
    // Any version other than 2 is refused without calling fromJson, so the settings are left
    // unchanged.
    if (version != 2) return code::kLoadWrongVersion;
    fromJson(doc);
    return 0;
  } catch (const std::runtime_error& e) {
    // A runtime error from parsing, conversion or fromJson becomes the code carried in its text,
    // or kLoadRuntimeError.
    return CodeOf(e, code::kLoadRuntimeError);
  }
}

int NotificationSettings::toBytes(std::vector<uint8_t>& out) const {
  try {
    const std::string text = toJson().serialize();
    // Scramble needs the text length plus 36 bytes, so 64 extra bytes leave room, and the result
    // is cut to the returned length.
    out.assign(text.size() + kScrambleSlack, 0);
    const int n = korvex::Scramble(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), out,
        scrambleKey1.c_str(), scrambleKey2.c_str());
    if (n == korvex::kScrambleNoMemory) return code::kSaveScrambleNoMemory;
    // Apart from kScrambleNoMemory, kScrambleTooSmall is the only negative result Scramble
    // returns.
    if (n < 0) return code::kSaveScrambleTooSmall;
    out.resize(static_cast<size_t>(n));
    return 0;
  } catch (const std::runtime_error& e) {
    return CodeOf(e, code::kSaveRuntimeError);
  }
}

int NotificationSettings::saveFile(const char16_t* path) const {
  if (path == nullptr) return code::kSaveNoPath;
  std::vector<uint8_t> content;
  // Serializing and scrambling finish before the file is touched, so a failure here leaves the old
  // file in place.
  if (const int rc = toBytes(content); rc != 0) return rc;
  // Written whole or not at all, owner-only: the file holds the password.
  const platform::AtomicWriteResult r =
      platform::WriteFileAtomically(platform::Utf16ToUtf8(path), content, 0600);
  switch (r.failed) {
    case platform::AtomicWriteResult::Step::kNone: return 0;
    case platform::AtomicWriteResult::Step::kWrite: return code::kSaveWriteFailed;
    // Only a failed write step maps to kSaveWriteFailed. A failure at any other step is
    // kSaveCannotCreate.
    default: return code::kSaveCannotCreate;
  }
}

}  // namespace ldx
