// The plug-in settings of a whole-system test: every setting the router's
// libraries need to load (with an empty notification settings file in the
// data folder), then the test's own lines.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ldx/core/notification_settings.h"
#include "platform/utf.h"

namespace system_test {

inline void WriteSystemSettings(const std::filesystem::path& data, const std::string& extra) {
  const std::filesystem::path notification = data / "Manager_Settings.dat";
  ASSERT_EQ(ldx::NotificationSettings().saveFile(
                platform::Utf8ToUtf16(notification.string()).c_str()),
            0);
  std::ofstream(data / "PluginSettings.txt")
      << "Plugin-Timeout=60\nPlugin-AdjustableTime=60\nPlugin-Company=korvex\n"
      << "Plugin-Language=JPN\nPlugin-SrvMyDoc-Dir=" << data.string() << "\n"
      << "PluginDatabase-RecdataMaxCount=10000\n"
      << "Plugin-NotificationSettings=" << notification.string() << "\n"
      << "LdxFinchw-C3SaveQsz=No\nLdxFinchw-C3SaveDB=No\nLdxFinchw-C3QszSeparateSerial=No\n"
      << extra;
}

}  // namespace system_test
