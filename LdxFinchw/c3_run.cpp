/*
 * Handles one command 3 upload. Run parses the payload into a C3Data and stops early when the
 * logger must first post its settings. It then fills the stored channel limits and writes the log
 * dump, the .qsz file and the database rows, each gated by the plugin options, and finally sets a
 * success reply. CheckPoint is called with its own code between the steps. The .qsz name comes
 * from a pattern filled with logger values, is refused unless it is a plain name, and is saved
 * with up to three attempts.
 */
#include "LdxFinchw/c3_run.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "LdxFinchw/c3_run_update_database.h"
#include "LdxFinchw/plugin_option.h"
#include "ldx/core/device_file.h"
#include "ldx/core/format.h"
#include "ldx/core/monitor_log.h"
#include "ldx/plugin/base/code_page.h"
#include "ldx/plugin/db/latest_logger.h"
#include "ldx/plugin/db/lent_connection.h"
#include "ldx/plugin/options/error_codes.h"
#include "ldx/plugin/xml/xml_helper.h"
#include "platform/base64.h"

namespace LdxFinchw {
namespace {

// These are the codes raised by this run; kSaveFailed carries the cause, kBadFileName or the XML
// writer's result, as the second value.
constexpr int32_t kCheckAfterParse = 100500;
constexpr int32_t kCheckBeforeStore = 100501;
constexpr int32_t kNeedSettings = 100502;
constexpr int32_t kCheckBeforeSave = 100503;
constexpr int32_t kLoggerQuery = 100504;
constexpr int32_t kNotTwoChannels = 100505;
constexpr int32_t kSaveFailed = 100600;
constexpr int32_t kBadFileName = 1020;  // the save's "file cannot be made"
constexpr int32_t kNoHostForLog = 1404;

std::u16string W(const std::string& ascii) { return korvex::ToWide(ascii, korvex::kCodePageUtf8); }

korvex::XmlElement* Add(korvex::XmlElement& parent, const char16_t* name,
                        std::u16string text = {}) {
  korvex::XmlElement* child = parent.appendChild();
  child->name = name;
  child->text = std::move(text);
  return child;
}

// Eight uppercase hex digits, zero-padded: serial 0x1A2B gives "00001A2B".
std::u16string Serial(uint32_t serial) { return W(korvex::Format("%08X", serial)); }

}  // namespace

void C3Run::Run(CommandReply& reply) {
  // Set first, so a throw anywhere below leaves the failure key in reply; only the last steps
  // switch it to success.
  reply.messageKey = "LdxFinchw.C3.failure";
  (void)ReadPostedPart();
  C3Data data;
  data.Parse(runPrm);
  // Set before the settings check, so even that exception's reply names the logger.
  reply.serial = data.serial;
  reply.deviceName = data.name;
  if (NeedPostSettings(data.serial)) throw NeedPostSettingsException(kNeedSettings);
  TakeStoredLimits(data);
  CheckPoint(kCheckAfterParse);
  // The dump is written when either save option is on, before any file or database write.
  if (runPrm.option->C3SaveQsz || runPrm.option->C3SaveDB) WriteDump(data);
  DoSaveQszFile(runPrm.option->C3QszDir, data);
  CheckPoint(kCheckBeforeStore);
  DoUpdateDatabase(data);
  reply.status = 0;
  reply.messageKey = "LdxFinchw.C3.success";
  SetReply(reply, SuccessLine(3));
}

void C3Run::TakeStoredLimits(C3Data& data) {
  KxLodestarPlugin::IHost* host = runPrm.option->host();
  sqlite3* connection = ldx::Database::LentConnection(host);
  ldx::Database::LatestLogger query;
  query.connection = connection;
  query.code = kLoggerQuery;
  ldx::Database::LatestLogger::Condition condition;
  condition.serials = {data.serial};
  const auto result = query.get(condition);
  // No stored logger for this serial leaves all limits disabled at 0; a stored logger must have
  // exactly two channels.
  if (result.loggers.empty()) return;
  const auto& channels = result.loggers.front()->channels;
  if (channels.size() != 2) throw ldx::Exception(kNotTwoChannels, 0);
  data.ch1UpperLimitEnabled = channels[0].upper_limit_is_enabled != 0;
  // Raw limits are cut to their low 16 bits.
  data.ch1UpperLimit = static_cast<uint16_t>(channels[0].upper_limit_raw);
  data.ch1LowerLimitEnabled = channels[0].lower_limit_is_enabled != 0;
  data.ch1LowerLimit = static_cast<uint16_t>(channels[0].lower_limit_raw);
  data.ch2UpperLimitEnabled = channels[1].upper_limit_is_enabled != 0;
  data.ch2UpperLimit = static_cast<uint16_t>(channels[1].upper_limit_raw);
  data.ch2LowerLimitEnabled = channels[1].lower_limit_is_enabled != 0;
  data.ch2LowerLimit = static_cast<uint16_t>(channels[1].lower_limit_raw);
}

void C3Run::WriteDump(const C3Data& data) {
  KxLodestarPlugin::IHost* host = runPrm.option->host();
  KxLodestarPlugin::ILog* log = host != nullptr ? host->GetLog() : nullptr;
  // A missing host or log fails the run with 1404 instead of skipping the dump.
  if (log == nullptr) throw ldx::Exception(kNoHostForLog, 0);
  std::vector<uint8_t> dump;
  data.Dump(dump);
  log->Write(u"LdxFinchw.C3Data", u"", dump.data(), static_cast<int>(dump.size()));
}

std::u16string C3Run::MakeQszFileName(const std::u16string& pattern, int64_t saveTime,
                                      const C3Data& data) {
  const std::time_t t = static_cast<std::time_t>(saveTime);
  std::tm local{};
  // Local time is used when it can be had, else UTC; the time is formatted as year, month, day,
  // hour, minute and second with no separators.
  if (localtime_r(&t, &local) == nullptr) gmtime_r(&t, &local);
  const std::u16string time =
      W(korvex::Format("%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec));
  std::u16string name;
  // `*n` inserts the name, `*s` the serial, `*d` the save time and `**` one star, while any other
  // `*x` stays as written. So "log_*s" with serial 0x1A2B gives "log_00001A2B.qsz", and "a*xb*"
  // gives "a*xb.qsz".
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != u'*') {
      name += pattern[i];
      continue;
    }
    if (i + 1 == pattern.size()) break;  // a trailing '*' is dropped
    const char16_t next = pattern[++i];
    switch (next) {
      case u'n':
        name += data.name;
        break;
      case u's':
        name += Serial(data.serial);
        break;
      case u'd':
        name += time;
        break;
      case u'*':
        name += u'*';
        break;
      default:
        name += u'*';
        name += next;
    }
  }
  return name + u".qsz";
}

bool C3Run::IsSafeFileName(const std::u16string& name) {
  return korvex::IsPlainFileName(korvex::ToUtf8(name));
}

void C3Run::BuildQszTree(const C3Data& data, const std::u16string& fileName,
                         const std::u16string& author, korvex::XmlElement& root) {
  // The tree is rebuilt from empty, so root may be reused.
  root.clear();
  root.name = u"file";
  if (!author.empty()) root.attributes[u"author"] = author;
  root.attributes[u"format"] = u"recorded_data";
  if (!fileName.empty()) root.attributes[u"name"] = fileName;
  root.attributes[u"version"] = u"1.23";
  korvex::XmlElement* base = Add(root, u"base");
  Add(*base, u"serial", Serial(data.serial));
  Add(*base, u"model", data.model);
  Add(*base, u"name", data.name);
  Add(*Add(root, u"group"), u"name", data.groupName);
  // References, so the loop writes both channels alike without copying the sample bytes.
  const struct {
    const std::u16string& name;
    int32_t type;
    const std::vector<uint8_t>& bytes;
  } channels[] = {{data.ch1Name, data.ch1Type, data.ch1Data},
                  {data.ch2Name, data.ch2Type, data.ch2Data}};
  const auto number = [](int64_t value) { return W(std::to_string(value)); };
  for (int c = 0; c < 2; ++c) {
    korvex::XmlElement* ch = Add(root, u"ch");
    Add(*ch, u"serial", Serial(data.serial));
    Add(*ch, u"model", data.model);
    Add(*ch, u"name", data.name)->attributes[u"tag"] = channels[c].name;
    Add(*ch, u"num", number(c + 1));
    // Seconds go back to minutes: values from Parse are multiples of 60, so 32400 gives 540 again
    // with nothing lost.
    Add(*ch, u"time_diff", number(data.timeDiff / 60));
    Add(*ch, u"std_bias", number(data.stdBias / 60));
    Add(*ch, u"dst_bias", number(data.dstBias / 60));
    Add(*ch, u"time_zone", data.timeZone);
    Add(*ch, u"type", number(channels[c].type));
    // Each ch carries the first sample's time and the block shape shared by the record.
    Add(*ch, u"unix_time", number(data.recordUnixTime));
    Add(*ch, u"data_id", number(data.dataId));
    Add(*ch, u"interval", number(data.interval));
    Add(*ch, u"count", number(data.count));
    Add(*ch, u"data", W(platform::ToBase64Lines(channels[c].bytes)));
    // These four elements are written empty.
    for (const char16_t* empty : {u"upper_limit", u"lower_limit", u"scale_expr", u"record_prop"}) {
      Add(*ch, empty);
    }
  }
}

void C3Run::DoSaveQszFile(const std::u16string& folder, const C3Data& data) {
  const LdxFinchwPluginOption& option = *runPrm.option;
  if (!option.C3SaveQsz) return;
  const std::u16string fileName = MakeQszFileName(option.C3SaveFileName, NowUtc(), data);
  // The name comes from the logger: one plain name inside the folder, or
  // nothing is written.
  if (!IsSafeFileName(fileName)) throw ldx::Exception(kSaveFailed, kBadFileName);
  std::u16string path = folder;
  // With C3QszSeparateSerial the file goes into a subfolder named by the 8-digit serial.
  if (option.C3QszSeparateSerial) path += u"/" + Serial(data.serial);
  // For example, library "X" at version "1.0" gives author "X.dll Ver.1.0".
  const std::u16string author = option.libraryName() + u".dll Ver." + option.libraryVersion();
  WriteQszFile(korvex::ToUtf8(path), data, fileName, author);
}

void C3Run::WriteQszFile(const std::string& folder, const C3Data& data,
                         const std::u16string& fileName, const std::u16string& author) {
  int result = 0;
  // The document names the file it is saved as.
  const auto document = [&](const std::string& savedName) {
    korvex::XmlElement root;
    BuildQszTree(data, korvex::ToWide(savedName, korvex::kCodePageUtf8), author, root);
    std::string bytes;
    // Kept in result so the final exception can report the writer's code when the document failed.
    result = korvex::XmlHelper::write("UTF-8", root, bytes);
    if (result != 0) throw ldx::Exception(kSaveFailed, result);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  };
  // Three attempts are made, 100 ms apart, each after CheckPoint. The thrown exception then
  // carries 1020 when the save reported failure, or the writer's code when the document failed.
  for (int attempt = 0; attempt < 3; ++attempt) {
    CheckPoint(kCheckBeforeSave);
    try {
      const korvex::DeviceFileResult saved =
          korvex::SaveDeviceFile(folder, korvex::ToUtf8(fileName), data.serial, document);
      if (saved.ok) return;
      result = kBadFileName;  // the file cannot be made
    } catch (const ldx::Exception&) {
      // The document could not be written; `result` holds the writer's code.
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  throw ldx::Exception(kSaveFailed, result);
}

void C3Run::DoUpdateDatabase(const C3Data& data) {
  const LdxFinchwPluginOption& option = *runPrm.option;
  if (!option.C3SaveDB) return;
  // Negative settings fail with 101005 or 101006 before any connection is lent.
  if (option.adjustableTime() < 0) throw ldx::Exception(101005, 0);
  if (option.recdataMaxCount() < 0) throw ldx::Exception(101006, 0);
  KxLodestarPlugin::IHost* host = option.host();
  sqlite3* connection = ldx::Database::LentConnection(host);
  // The store gets the run time, both option values, a text lookup and a monitor-log writer that
  // tags each line with the logger's serial, its name and from.
  C3RunUpdateDatabase store(
      runPrm.runTime, option.adjustableTime(), option.recdataMaxCount(),
      [this](const std::string& key) { return GetText(key.c_str()); },
      [this, &data](const std::u16string& text) {
        (void)WriteMonitorLog(text.data(), static_cast<int>(text.size()),
                              static_cast<int32_t>(data.serial), data.name.data(),
                              static_cast<int>(data.name.size()), from.data(),
                              static_cast<int>(from.size()), 0);
      });
  store.Run(connection, data);
  // What was written and what was stored already, so that a resend shows.
  // The samples are committed: a host without a messenger does not turn
  // the upload into a failure that the logger would answer by resending.
  const auto count = [this](const char* key, int32_t n) {
    // Gives the key's text, "=" and the number, for example the text followed by "=12".
    return GetText(key) + u"=" + W(std::to_string(n));
  };
  try {
    ReportNotice(data.name + u" : " + count("LdxFinchw.C3.dataCount", store.Stored()) + u" " +
                 count("LdxFinchw.C3.heldCount", store.Held()));
  } catch (const ldx::Exception&) {
  }
}

}  // namespace LdxFinchw
