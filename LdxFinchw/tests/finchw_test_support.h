// Fixtures of the plug-in's in-process tests: a plug-in option loaded from a
// test host with every setting, requests built as a logger sends them, and
// the monitor-log record each request leaves.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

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
// A part as FinchA loggers post it (name "fincha").
std::string FinchAPart(const std::string& content);
inline constexpr char kFinchwAgent[] = "Korvex device (FINCH-W)";
inline constexpr char kFinchAAgent[] = "Korvex device (FinchA)";
// A request of `method` with a multipart body of `parts`.
std::string Request(const std::string& method, const std::string& parts,
                    const std::string& agent = kFinchwAgent);

// A settings block under construction: little-endian fields at offsets.
struct Block {
  explicit Block(size_t size) : bytes(size, '\0') {}
  Block& U8(size_t at, unsigned value);
  Block& U16(size_t at, unsigned value);
  Block& U32(size_t at, uint32_t value);
  Block& Text(size_t at, const std::string& text);
  std::string bytes;
};

// A C4Data block (608 bytes; the part's CR LF completes the payload) of
// `serial`: interval 600, firmware 1.00, battery 5, channel types 1 and 2,
// slopes and intercepts, start mode 1, mode 0, display 3, warning bits 0x13,
// limits 500/-100/60 and 800/0x9000/120, push interval 300, names "Logger A",
// "Group 1", "Temp", "Humid", MAC 0A:1B:2C:3D:4E:5F, time difference +540,
// daylight saving on with 60, LAN record 0 enabled with SSID "office",
// security 4, DHCP on, 192.168.1.20/255.255.255.0, gateway 192.168.1.1, DNS
// 8.8.8.8 and 8.8.4.4.
Block SampleC4Data(uint32_t serial);
// A C4DataFinchA block (416 bytes) of `serial`: interval 300, two channels,
// display 5, types 14 (read as 13) and 208, start mode 2, recording mode bit, names
// "FinchA one", "Group A", "T", "H", battery 4, versions "1.20"/"1.14"/"2.01",
// limits 250/-50 and 900/100, judgement times 30 and 60, warning word 0x0300.
Block SampleC4DataFinchA(uint32_t serial);

// A recorded-data document (command 3) as a logger posts it, without
// blanks between elements, so tests can break it by replacing a piece.
struct C3Doc {
  std::string serial = "50180001";
  std::string model = "Finch L-12";
  std::string name = "Room1";
  std::string group = "Floor";
  std::string timeDiff = "540";
  int64_t first = 1700000000;  // time of the first sample
  int interval = 60;
  int dataId = 100;             // of the last sample
  int type1 = 13, type2 = 208;  // temperature, humidity
  int batt = 4;
  std::vector<uint16_t> ch1 = {101, 102, 103}, ch2 = {201, 202, 203};

  // The same logger's next `n` samples, continuing the numbers and times.
  C3Doc Next(int n) const;
  std::string Xml() const;
};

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
