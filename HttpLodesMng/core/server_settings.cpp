/*
 * Keeps the host's record and PluginSettings.txt in step. WriteHttpSrvSettings checks the window's
 * address and port text, stores them in the mirror record_, writes the encoded record, and then
 * rewrites PluginSettings.txt from that mirror. The rewrite walks the old file line by line. It
 * replaces each line that starts with one of kKeys by LineFor's text, keeps the notification line
 * and every other line as they are, and appends the missing lines listed in kAppended. Each
 * refusal or failed write goes through Fail, which shows the message before returning -1.
 */
#include "HttpLodesMng/core/server_settings.h"

#include <sys/stat.h>

#include <array>
#include <charconv>
#include <optional>

#include "ldx/core/key_value_file.h"
#include "platform/atomic_file.h"

namespace lodesmng {
namespace {

// The manager's own record: owner-only, like every file written into the
// data folder.
constexpr unsigned kSettingsFileMode = 0600;

// The manager's lines, in the order a line is tested against them.
enum class Line {
  kFinchwDir,
  kKestrelDir,
  kFinchwSeparate,
  kKestrelSeparate,
  kFinchwSave,
  kFinchwFileName,
  kKestrelSave,
  kNotification,
};
// Indexed by the values of Line, so its order must match the enum's; a line belongs to the first
// key it starts with.
constexpr std::array<std::string_view, 8> kKeys = {
    "LdxFinchw-C3QszDir=",
    "LdxKestrel-RecDir=",
    "LdxFinchw-C3QszSeparateSerial=",
    "LdxKestrel-RecSeparateSerial=",
    "LdxFinchw-C3SaveQsz=",
    "LdxFinchw-C3SaveFileName=",
    "LdxKestrel-RecSave=",
    "Plugin-NotificationSettings=",
};
// Appended in this order when missing.
constexpr std::array<Line, 5> kAppended = {Line::kFinchwFileName, Line::kNotification,
                                           Line::kKestrelDir, Line::kKestrelSeparate,
                                           Line::kKestrelSave};

// The value follows the key: separate_serial 0 gives "No" and any other value "Yes"; save_records
// -1 gives "No" and any other value "Yes".
std::string LineFor(Line line, const ldx::HttpSrvSettingsRecord& record) {
  const std::string_view key = kKeys[static_cast<size_t>(line)];
  switch (line) {
    case Line::kFinchwDir:
    case Line::kKestrelDir:
      return std::string(key) + record.folder;
    case Line::kFinchwSeparate:
    case Line::kKestrelSeparate:
      return std::string(key) + (record.separate_serial == 0 ? "No" : "Yes");
    case Line::kFinchwSave:
    case Line::kKestrelSave:
      return std::string(key) + (record.save_records == -1 ? "No" : "Yes");
    case Line::kFinchwFileName:
      return std::string(key) + std::string(FileNamePatternText(record.file_name_pattern));
    case Line::kNotification:
      return kNotificationSettingsLine;
  }
  return {};
}

// Only plain decimal digits worth 1 to 65535 pass: "8080" gives 8080, while "", "+80", " 80", "0"
// and "65536" are refused and *port stays unchanged.
bool DecimalPort(const std::string& text, int32_t* port) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) {
    return false;
  }
  *port = static_cast<int32_t>(value);
  return true;
}

bool WriteWhole(const std::string& path, std::string_view content, mode_t mode) {
  return platform::WriteFileAtomically(
             path, std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()),
             mode)
      .ok();
}

// The permission bits of an existing file, so a rewrite keeps what the
// operator gave it; owner-only for a file that is not there.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  // A failed stat for any reason counts as a missing file.
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
}

}  // namespace

std::string_view FileNamePatternText(int32_t pattern) {
  switch (pattern) {
    case 1:
      return "*n-*d";
    case 2:
      return "*s-*d";
    case 3:
      return "*d-*n";
    case 4:
      return "*d-*s";
    case 5:
      return "*d-*n(*s)";
    default:
      return "*n(*s)-*d";
  }
}

std::string FileNameExample(int32_t pattern, const std::tm& local_time) {
  char time[32];
  std::strftime(time, sizeof time, "%Y%m%d%H%M%S", &local_time);
  const std::string device = "DeviceName";
  const std::string serial = "5214AB12";
  const std::string stamp = time;
  switch (pattern) {
    case 1:
      return device + "-" + stamp + ".qsz";
    case 2:
      return serial + "-" + stamp + ".qsz";
    case 3:
      return stamp + "-" + device + ".qsz";
    case 4:
      return stamp + "-" + serial + ".qsz";
    case 5:
      return stamp + "-" + device + "(" + serial + ").qsz";
    default:
      return device + "(" + serial + ")-" + stamp + ".qsz";
  }
}

std::string RewritePluginSettings(std::string_view content,
                                  const ldx::HttpSrvSettingsRecord& record) {
  // seen[i] marks that a line of kKeys[i] was met, so only the missing entries of kAppended are
  // added at the end.
  std::array<bool, kKeys.size()> seen{};
  std::string out;
  out.reserve(content.size() + 256);
  while (!content.empty()) {
    const size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    // A last line without LF takes the rest; a final LF ends the loop with no empty line after it,
    // so "a\n" and "a" both give "a\r\n".
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    // Dropping the CR here keeps CR LF input from ending up as CR CR LF.
    if (line.ends_with('\r')) line.remove_suffix(1);
    size_t match = 0;
    while (match < kKeys.size() && !line.starts_with(kKeys[match])) ++match;
    if (match < kKeys.size()) {
      seen[match] = true;
      const auto which = static_cast<Line>(match);
      // A notification line already present keeps its own value; kNotificationSettingsLine is only
      // used when that line is missing.
      out += which == Line::kNotification ? std::string(line) : LineFor(which, record);
    } else {
      out += line;
    }
    out += "\r\n";
  }
  // Example: "X=1\nLdxKestrel-RecDir=old\n" gives "X=1", then the Kestrel directory line with
  // record.folder, then the file-name, notification, Kestrel separate and Kestrel save lines;
  // missing Finchw directory, separate and save lines are never appended.
  for (Line line : kAppended) {
    if (!seen[static_cast<size_t>(line)]) out += LineFor(line, record) + "\r\n";
  }
  return out;
}

ServerSettings::ServerSettings(std::string data_folder, const ManagerTexts* texts,
                               ManagerEvents* events)
    : data_folder_(std::move(data_folder)), texts_(texts), events_(events) {}

std::string ServerSettings::RecordPath() const { return data_folder_ + "/" + kHttpSrvSettingsName; }

std::string ServerSettings::PluginSettingsPath() const {
  return data_folder_ + "/" + kPluginSettingsName;
}

int ServerSettings::ReadHttpSrvSettings() {
  std::optional<ldx::HttpSrvSettingsRecord> read =
      ldx::HttpSrvSettingsRecord::ReadFile(RecordPath(), nullptr);
  if (!read) return -1;
  record_ = std::move(*read);
  return 0;
}

int ServerSettings::Fail(int id) {
  events_->ShowMessage(id, texts_->Text(id));
  return -1;
}

int ServerSettings::WriteHttpSrvSettings(const std::string& address, const std::string& port_text) {
  if (address.empty() || address.size() >= ldx::kServerAddressBytes) {
    return Fail(kStrAddressInvalid);
  }
  int32_t port = 0;
  if (!DecimalPort(port_text, &port)) return Fail(kStrPortInvalid);
  if (record_.folder.size() >= ldx::kRecordFolderBytes) return Fail(kStrFolderTooLong);
  // The mirror takes the new address and port before the writes, so it holds them even when a
  // write below fails.
  record_.address = address;
  record_.port = port;
  const auto bytes = record_.Encode();
  // The record is written first, so a failure at the next step leaves the new record beside the
  // old PluginSettings.txt.
  if (!platform::WriteFileAtomically(RecordPath(), bytes, kSettingsFileMode).ok()) {
    return Fail(kStrSettingsWriteFailed);
  }
  if (WritePluginSettings() != 0) return Fail(kStrPluginSettingsFailed);
  return 0;
}

int ServerSettings::WritePluginSettings() {
  // Read before anything is written, so a missing or unreadable file changes nothing.
  std::optional<std::string> content = ldx::ReadWholeFile(PluginSettingsPath(), nullptr);
  if (!content) return -1;
  const std::string path = PluginSettingsPath();
  return WriteWhole(path, RewritePluginSettings(*content, record_), ModeOf(path)) ? 0 : -1;
}

}  // namespace lodesmng
