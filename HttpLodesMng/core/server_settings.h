// The server settings the manager keeps for the host and the plug-ins: the
// record HttpSrvSettings.dat (address, port and the recorded-file options)
// and the lines of PluginSettings.txt that follow from it, both in the data
// folder and both written before every start of the host.
//
// Both files are replaced atomically: a failed write leaves the old file
// whole and is reported, never taken for success.
//
// Thread-safety: one object is used by one thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "HttpLodesMng/core/manager_events.h"
#include "HttpLodesMng/core/manager_texts.h"
#include "ldx/core/server_settings_record.h"

namespace lodesmng {

inline constexpr char kHttpSrvSettingsName[] = "HttpSrvSettings.dat";
inline constexpr char kPluginSettingsName[] = "PluginSettings.txt";
inline constexpr char kNotificationSettingsLine[] =
    "Plugin-NotificationSettings=[MyLodesDocument]\\HttpLodesSys\\Manager_Settings.dat";

// The file-name pattern text of the network-logger plug-in: *n device name,
// *s serial number, *d date and time.
std::string_view FileNamePatternText(int32_t pattern);

// The new PluginSettings.txt for `content` (lines ended by LF or CR LF) and
// `record`: the manager's lines replaced, every other line kept in its order,
// the missing ones of the base-unit plug-in, the file-name pattern and the
// notification settings appended; every line ended by CR LF.
// The example file name of `pattern` shown by the recorded-file settings:
// device "DeviceName", serial "5214AB12" and `local_time` as
// "%Y%m%d%H%M%S", ending ".qsz"; patterns outside 1..5 read as 0.
std::string FileNameExample(int32_t pattern, const std::tm& local_time);

std::string RewritePluginSettings(std::string_view content,
                                  const ldx::HttpSrvSettingsRecord& record);

class ServerSettings {
 public:
  ServerSettings(std::string data_folder, const ManagerTexts* texts, ManagerEvents* events);

  // Reads <data>/HttpSrvSettings.dat into the mirror: 0, or -1 when the file
  // cannot be read (the mirror is then untouched).
  int ReadHttpSrvSettings();

  // Checks the address and the port text of the window, stores them, writes
  // the record and rewrites PluginSettings.txt: 0, or -1 after the message
  // 2117 (address empty or over 63 bytes), 2118 (port not 1..65535 in
  // decimal digits), 2119 (folder over 255 bytes), 2120 (the record cannot be
  // written) or 2123 (PluginSettings.txt cannot be read or written).
  int WriteHttpSrvSettings(const std::string& address, const std::string& port_text);

  // Rewrites <data>/PluginSettings.txt from the mirror: 0, or -1 when it is
  // missing, cannot be read or cannot be written (nothing is then changed).
  int WritePluginSettings();

  const ldx::HttpSrvSettingsRecord& record() const { return record_; }
  ldx::HttpSrvSettingsRecord& mutable_record() { return record_; }
  const std::string& DataFolder() const { return data_folder_; }
  std::string RecordPath() const;
  std::string PluginSettingsPath() const;

 private:
  int Fail(int id);

  std::string data_folder_;
  const ManagerTexts* texts_;
  ManagerEvents* events_;
  ldx::HttpSrvSettingsRecord record_;
};

}  // namespace lodesmng
