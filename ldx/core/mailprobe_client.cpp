#include "ldx/core/mailprobe_client.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <string_view>
#include <system_error>
#include <thread>

#include "ldx/core/folder.h"
#include "ldx/core/format.h"
#include "platform/atomic_file.h"
#include "platform/ticks.h"
#include "platform/utf.h"

namespace {

constexpr size_t kMaxLineBytes = 320;
constexpr size_t kMaxTextBytes = 255;
constexpr uint32_t kPollIntervalMs = 500;
constexpr int kToolGraceMs = 1000;

std::string Utf8(const std::u16string& s) { return platform::Utf16ToUtf8(s); }

// A narrow text made valid UTF-8 (bytes that are not become U+FFFD).
std::string Clean(std::string_view s) { return platform::Utf16ToUtf8(platform::Utf8ToUtf16(s)); }

// Texts that end up in mail header lines lose CR, LF and the other control
// characters, so nobody can add a header line through them.
std::string HeaderText(std::string s) {
  s.erase(std::remove_if(s.begin(), s.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }),
          s.end());
  return s;
}

std::string XmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(kSpace) - first + 1));
}

// The pieces between commas, empty pieces skipped, each trimmed (a piece of
// blanks stays, as an empty address).
std::vector<std::string> SplitRecipients(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string_view piece =
        std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!piece.empty()) out.push_back(Trim(piece));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// The decimal number at `s[pos]` as atoi reads it: blanks, a sign, digits;
// 0 when there is none. Saturates at the 32-bit range.
int32_t LeadingNumber(std::string_view s, size_t pos = 0) {
  while (pos < s.size() && (s[pos] == ' ' || (s[pos] >= '\t' && s[pos] <= '\r'))) ++pos;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  int64_t v = 0;
  for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) {
    v = std::min<int64_t>(v * 10 + (s[pos] - '0'), int64_t{INT32_MAX} + 1);
  }
  v = negative ? -v : v;
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// What follows the number LeadingNumber reads (all of `s` without one).
std::string_view AfterLeadingNumber(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size() && (s[pos] == ' ' || (s[pos] >= '\t' && s[pos] <= '\r'))) ++pos;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
  const size_t digits = pos;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
  return pos == digits ? s : s.substr(pos);
}

// "Init year/month/day hour:minute:second" as local time.
int64_t StartTime(std::string_view line) {
  int32_t fields[6] = {};
  size_t count = 0;
  fields[count++] = LeadingNumber(line, 5);
  size_t pos = 5;
  for (char sep : {'/', ' ', ':'}) {
    for (size_t at; (at = line.find(sep, pos)) != std::string_view::npos;) {
      pos = at + 1;
      if (count < 6) fields[count++] = LeadingNumber(line, pos);
    }
  }
  const time_t now = std::time(nullptr);
  struct tm local_now {};
  localtime_r(&now, &local_now);
  struct tm t {};
  t.tm_year = fields[0] - 1900;
  t.tm_mon = fields[1] - 1;
  t.tm_mday = fields[2];
  t.tm_hour = fields[3];
  t.tm_min = fields[4];
  t.tm_sec = fields[5];
  t.tm_isdst = local_now.tm_isdst;
  return static_cast<int64_t>(mktime(&t));
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string Cut(std::string_view s) { return std::string(s.substr(0, kMaxTextBytes)); }

bool ReadFile(const std::string& path, std::string& content) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  char buf[8192];
  while (ok) {
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

// True when the last 5 bytes of the file hold "End". Any file error (gone,
// shorter than 5 bytes) is just a "not yet".
bool LogHasEnded(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char tail[5];
  struct stat st;
  const bool read_ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 5 &&
                       pread(fd, tail, sizeof(tail), st.st_size - 5) == 5;
  close(fd);
  return read_ok && std::string_view(tail, sizeof(tail)).find("End") != std::string_view::npos;
}

}  // namespace

MailprobeClient::MailprobeClient(std::u16string settingsPath, std::u16string inputPath,
                                 std::u16string bodyPath, std::u16string logPath,
                                 std::u16string toolPath, std::u16string subject)
    : subject_(std::move(subject)),
      settingsPath_(std::move(settingsPath)),
      inputPath_(std::move(inputPath)),
      bodyPath_(std::move(bodyPath)),
      logPath_(std::move(logPath)),
      toolPath_(std::move(toolPath)) {}

MailprobeClient::MailprobeClient(std::u16string logPath) : logPath_(std::move(logPath)) {}

MailprobeClient::~MailprobeClient() {
  // A tool that has written its log's end may still be closing its files:
  // give it a moment before it is ended, and only then take its input away.
  if (tool_.running()) tool_.Wait(kToolGraceMs);
  tool_ = platform::Process();
  removeInput();
}

void MailprobeClient::setScrambleKeys(std::string key1, std::string key2) {
  keys_.scrambleKey1 = std::move(key1);
  keys_.scrambleKey2 = std::move(key2);
}

int MailprobeClient::writeInput(const std::u16string& inputPath, const std::u16string& recipients,
                                const std::u16string& sender, const std::u16string& subject) {
  ldx::NotificationSettings model;
  model.scrambleKey1 = keys_.scrambleKey1;
  model.scrambleKey2 = keys_.scrambleKey2;
  if (model.loadFile(settingsPath_.c_str()) != 0) return kSettingsNotLoaded;
  const ldx::NotificationSettings::Settings& s = model.settings;
  const int auth = s.mailAuth;

  const auto text = [](std::string_view v) { return XmlEscape(Clean(v)); };
  const std::string user = text(s.user);
  const std::string pwd = text(s.pwd);
  const std::vector<std::string> to = SplitRecipients(HeaderText(Utf8(recipients)));

  std::string doc;
  const auto line = [&doc](const std::string& l) { doc += l; };
  line(korvex::Format("<?xml version=\"1.0\" encoding=\"%s\" standalone=\"yes\"?>\r\n", "UTF-8"));
  line("<IniFile>\r\n");
  line("  <POP3 xmlns=\"key1\">" + text(s.pop3Addr) + "</POP3>\r\n");
  line(korvex::Format("  <POP3FLAG xmlns=\"key1\">%d</POP3FLAG>\r\n", auth == 2 ? 1 : 0));
  line("  <POPPT xmlns=\"key1\">110</POPPT>\r\n");
  line("  <SMTP xmlns=\"key1\">" + text(s.smtpAddr) + "</SMTP>\r\n");
  line("  <ACCOUNT xmlns=\"key1\">" + XmlEscape(HeaderText(Utf8(sender))) + "</ACCOUNT>\r\n");
  line("  <DISPLAY xmlns=\"key1\"></DISPLAY>\r\n");
  line("  <USERNAME xmlns=\"key1\">" + (auth == 2 ? user : "") + "</USERNAME>\r\n");
  line("  <SUBJECT xmlns=\"key1\">" + XmlEscape(HeaderText(Utf8(subject))) + "</SUBJECT>\r\n");
  line("  <CONTEXT xmlns=\"key1\"></CONTEXT>\r\n");
  line(korvex::Format("  <SMTPAUTHFLAG xmlns=\"key1\">%d</SMTPAUTHFLAG>\r\n", auth == 1 ? 1 : 0));
  line("  <USERNAME_SMTP xmlns=\"key1\">" + user + "</USERNAME_SMTP>\r\n");
  line("  <SMTPPORTFLAG xmlns=\"key1\">1</SMTPPORTFLAG>\r\n");
  line(korvex::Format("  <SMTPPORTNUM xmlns=\"key1\">%d</SMTPPORTNUM>\r\n", s.smtpPort));
  line("  <POPPW xmlns=\"key1\">" + (auth == 2 ? pwd : "") + "</POPPW>\r\n");
  line("  <AUTHPW xmlns=\"key1\">" + (auth == 1 ? pwd : "") + "</AUTHPW>\r\n");
  line(korvex::Format("  <TO_KEYCOUNT xmlns=\"key1\">%d</TO_KEYCOUNT>\r\n", static_cast<int>(to.size())));
  for (size_t i = 0; i < to.size(); ++i) {
    const int n = static_cast<int>(i);
    line(korvex::Format("  <TO xmlns=\"key%da\">1</TO>\r\n", n));
    line(korvex::Format("  <TO xmlns=\"key%db\" />\r\n", n));
    line(korvex::Format("  <TO xmlns=\"key%dc\">", n) + XmlEscape(to[i]) + "</TO>\r\n");
  }
  line("  <ATTACHFILE_KEYCOUNT xmlns=\"key1\">0</ATTACHFILE_KEYCOUNT>\r\n");
  line("  <ATTACHFILE xmlns=\"key1a\" />\r\n");
  line("  <ATTACHFILE xmlns=\"key1b\" />\r\n");
  line("  <ATTACHFILE xmlns=\"key1c\" />\r\n");
  line("</IniFile>\r\n");
  doc += '\0';

  const std::string path = Utf8(inputPath);
  // Whole and owner-only from the first byte: the file holds the password.
  const platform::AtomicWriteResult r = platform::WriteFileAtomically(
      path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(doc.data()), doc.size()), 0600);
  if (!r.ok()) return kInputNotWritten;
  if (std::find(writtenInputs_.begin(), writtenInputs_.end(), path) == writtenInputs_.end()) {
    writtenInputs_.push_back(path);
  }
  return kOk;
}

int MailprobeClient::send(const std::u16string& recipients, const std::u16string& sender) {
  const int rc = writeInput(inputPath_, recipients, sender, subject_);
  if (rc < 0) return rc;
  return start(kOldLogNotDeleted, kToolNotStarted);
}

int MailprobeClient::sendToRules(bool channelWarnings, bool batteryWarnings) {
  ldx::NotificationSettings model;
  model.scrambleKey1 = keys_.scrambleKey1;
  model.scrambleKey2 = keys_.scrambleKey2;
  if (model.loadFile(settingsPath_.c_str()) != 0) return kSettingsNotLoaded;
  std::string recipients;
  for (const ldx::NotificationSettings::Rule& rule : model.rules) {
    if (!rule.enable || rule.mailTo.empty() || rule.mailTo.front().empty()) continue;
    if (!(rule.ch && channelWarnings) && !(rule.battery && batteryWarnings)) continue;
    if (!recipients.empty()) recipients += ',';
    recipients += rule.mailTo.front();
  }
  if (recipients.empty()) return kNoRecipient;
  const int rc = writeInput(inputPath_, platform::Utf8ToUtf16(recipients),
                            platform::Utf8ToUtf16(model.settings.mailFrom), subject_);
  if (rc < 0) return rc;
  return start(kOldLogStays, kLaunchFailed);
}

int MailprobeClient::start(int oldLogResult, int launchResult) {
  // A log left from an earlier run would read as this run's end.
  const std::string log = Utf8(logPath_);
  struct stat st;
  if (lstat(log.c_str(), &st) == 0 && unlink(log.c_str()) != 0 && errno != ENOENT) {
    removeInput();
    return oldLogResult;
  }

  platform::StartOptions options;
  options.working_folder = Utf8(GetExeFolder());
  // What the tool says belongs in our own lines, not mixed into the
  // terminal or console of the program that sends the mail.
  options.capture_output = true;
  try {
    tool_ = platform::Process::Start(
        Utf8(toolPath_), {Utf8(inputPath_), Utf8(bodyPath_), log, "", "0"}, options);
  } catch (const std::system_error&) {
    removeInput();
    return launchResult;
  }
  return kOk;
}

bool MailprobeClient::waitForEnd(uint32_t limitMs) {
  const std::string log = Utf8(logPath_);
  const uint32_t start = platform::TickCount();
  for (;;) {
    if (LogHasEnded(log)) {
      // A tool that has written its log's end is closing: once it is gone,
      // all it wrote has been read.
      if (tool_.running()) tool_.Wait(kToolGraceMs);
      return true;
    }
    // Reading what the tool writes keeps it from blocking on a full pipe; a
    // tool that has ended is reaped here.
    if (tool_.running()) tool_.Wait(0);
    // A limit of 0 looks once, so a caller's own timer can poll.
    const uint32_t elapsed = platform::Elapsed32(start, platform::TickCount());
    if (elapsed >= limitMs) return false;
    const uint32_t pause = std::min<uint32_t>(kPollIntervalMs, limitMs - elapsed);
    if (tool_.running()) {
      tool_.Wait(static_cast<int>(pause));  // reads its output meanwhile
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
  }
}

int MailprobeClient::parseLog(LogResult& out) const {
  out = LogResult();
  std::string content;
  if (!ReadFile(Utf8(logPath_), content)) return kLogUnreadable;

  std::string_view rest(content);
  bool first = true;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = line.substr(0, kMaxLineBytes);

    if (first) {
      first = false;
      if (!StartsWith(line, "Init ")) return kLogNoInit;
      out.startTime = StartTime(line);
      continue;
    }
    if (StartsWith(line, "POP auth OK")) {
      out.authKind = 1;
    } else if (StartsWith(line, "SMTP auth OK")) {
      out.authKind = 2;
    } else if (StartsWith(line, "Send OK")) {
      out.sent = true;
      if (out.authKind == 0) out.authKind = 9;
    } else if (StartsWith(line, "Addr ")) {
      out.address = Cut(line.substr(5));
    } else if (StartsWith(line, "RES: ")) {
      out.response = Cut(line.substr(5));
      break;
    } else if (StartsWith(line, "End")) {
      break;
    } else {
      out.code = static_cast<int16_t>(LeadingNumber(line));
      out.reason = Cut(Trim(AfterLeadingNumber(line)));
    }
  }
  if (first) return kLogNoInit;  // an empty log has no first line
  return out.sent ? kLogSent : kLogNotSent;
}

std::string MailprobeClient::failureReason() const {
  // One line for the operator's terminal, whatever bytes the tool, a stray
  // file or a server held: valid UTF-8 without control characters, the C1
  // ones (CSI, OSC ...) included, which a terminal obeys as it does ESC.
  // Control bytes go before the text is read as UTF-8, as the tool's log
  // writer drops them; trimmed last, as a dropped control may leave a blank
  // at an end.
  const auto line = [](std::string_view text) {
    return Trim(platform::WithoutControls(HeaderText(std::string(text))));
  };
  const std::string said = line(toolOutput());
  if (!said.empty()) return "the mail tool said: " + said;
  LogResult log;
  parseLog(log);
  const std::string reason = line(log.reason);
  const std::string reply = line(log.response);
  if (reason.empty() && reply.empty()) return "the mail tool gave no reason";
  if (reply.empty()) return "the mail tool's log says: " + reason;
  if (reason.empty()) return "the mail tool's log says: the server's last reply: " + reply;
  return "the mail tool's log says: " + reason + " (the server's last reply: " + reply + ")";
}

bool MailprobeClient::removeInput() {
  std::vector<std::string> left;
  for (const std::string& path : writtenInputs_) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) left.push_back(path);
  }
  writtenInputs_ = std::move(left);
  return writtenInputs_.empty();
}
