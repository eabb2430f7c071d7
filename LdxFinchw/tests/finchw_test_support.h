// Fixtures of the plug-in's in-process tests: a plug-in option loaded from a
// test host with every setting, requests built as a logger sends them, and
// the monitor-log record each request leaves.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>

#include "LdxFinchw/plugin_option.h"
#include "LdxFinchw/tests/finchw_test_host.h"
#include "ldx/core/mailslot_log_record.h"
#include "ldx/plugin/http/plugin_run_arg_parser.h"
#include "platform/datagram.h"
#include "testing/temp_dir.h"

namespace finchw_test {

// "C=<n>,S=<serial %08X>\r\n".
std::string Content(int command, uint32_t serial);
// One multipart part with the logger's headers (the delimiter line first;
// `last` adds the closing delimiter).
std::string PartWith(const std::string& type, const std::string& disposition,
                     const std::string& content, bool last = true);
std::string Part(const std::string& content, bool last = true);
inline constexpr char kFinchwAgent[] = "Korvex device (FINCH-W)";
inline constexpr char kFinchAAgent[] = "Korvex device (FinchA)";
// A request of `method` with a multipart body of `parts`.
std::string Request(const std::string& method, const std::string& parts,
                    const std::string& agent = kFinchwAgent);

// Inserts a t_finch_setting row of `device_id`, every required column zero
// or empty.
void InsertSettingsRow(sqlite3* db, uint32_t device_id);

class FinchwOptionTest : public ::testing::Test {
 protected:
  FinchwOptionTest();
  // Every setting the plug-in needs, with files off and the database on,
  // and an empty notification settings file.
  void Reset();
  // Loads a fresh option object: 0 or the code (and sub-code) that stopped it.
  int Load(int* subCode = nullptr);

  testing_support::TempHome home_;
  FinchwTestHost host_;
  std::unique_ptr<LdxFinchw::LdxFinchwPluginOption> option_;
};

class FinchwRequestTest : public FinchwOptionTest {
 protected:
  struct Outcome {
    int result = -1;
    std::string header;
    std::string body;
    std::optional<MailslotLogRecord> record;
  };

  FinchwRequestTest();
  void SetUp() override;

  // Runs `request` through a new plug-in object, from "192.0.2.7".
  Outcome Run(const std::string& request);
  // A POST of one good part holding `content`.
  Outcome Post(const std::string& content) { return Run(Request("POST", Part(content))); }
  // The parsed form of Post's request.
  std::shared_ptr<const ldx::PluginRunArgParser::RequestData> ParsedPost(
      const std::string& content);

  static std::u16string Message(const MailslotLogRecord& record);
  static std::u16string Text1(const MailslotLogRecord& record);
  static std::u16string Text2(const MailslotLogRecord& record);

  platform::DatagramReader reader_;
};

}  // namespace finchw_test
