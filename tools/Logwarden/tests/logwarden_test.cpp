/*
 * Tests the log monitor's parts and the running program: the record line format under a fixed UTC
 * zone; rotation and NewestLines on a 100-byte limit; the removal of a partly written line on a
 * small full tmpfs. Last, a real monitor process in a temporary home is driven through datagram
 * slots and checked by its log file, stdout, status records and exit codes.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "ldx/core/host_paths.h"
#include "ldx/core/mailslot_log_record.h"
#include "ldx/core/manager_messages.h"
#include "ldx/core/monitor_log.h"
#include "platform/datagram.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/tmpfs.h"
#include "tools/Logwarden/record_line.h"
#include "tools/Logwarden/rotating_log.h"

namespace logwarden {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

TEST(RecordLineTest, FieldsInOrderWithControlCharactersAsBlanks) {
  // With TZ set to UTC, 86400 + 3661 seconds reads as one day plus 01:01:01; TZ is unset again at
  // the end so other tests see the usual zone.
  setenv("TZ", "UTC", 1);
  tzset();
  MailslotLogRecord record;
  record.time = 86400 + 3661;
  record.level = 1;
  // std::to_string prints 0x1234 as the decimal 4660.
  record.number = 0x1234;
  const std::u16string text1 = u"name\tone";
  std::copy(text1.begin(), text1.end(), record.text1.begin());
  // The field has 64 units, as the expected 64 'x' show, and FormatRecordLine must keep all of
  // them.
  record.text2.fill(u'x');  // a full field has no terminator
  // CR and LF each become a blank, hence two blanks before "break"; the non-ASCII characters come
  // out as UTF-8.
  const std::u16string message = u"line\r\nbreak 温度";
  std::copy(message.begin(), message.end(), record.message.begin());
  EXPECT_EQ(FormatRecordLine(record), "1970-01-02 01:01:01\t1\t4660\tname one\t" +
                                          std::string(64, 'x') + "\tline  break 温度\n");
  unsetenv("TZ");
  tzset();
}

TEST(RotatingLogTest, RotatesAtTheLimitKeepsSixFilesAndTheNewestLines) {
  testing_support::TempDir dir;
  const std::string folder = dir.file("Log");
  RotatingLog log(folder, 100);
  // 10-byte lines: ten to a file.
  for (int i = 0; i < 100; ++i) {
    char line[16];
    snprintf(line, sizeof line, "line %04d\n", i);
    ASSERT_TRUE(log.Append(line));
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"Logwarden.1.log", "Logwarden.2.log", "Logwarden.3.log",
                                      "Logwarden.4.log", "Logwarden.5.log", "Logwarden.log"}));
  EXPECT_EQ(Lines(log.Path()).front(), "line 0090");
  EXPECT_EQ(Lines(log.Path()).back(), "line 0099");
  EXPECT_EQ(Lines(log.Path(5)).front(), "line 0040");  // older lines are gone
  struct stat info {};
  ASSERT_EQ(stat(log.Path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::vector<std::string> newest = log.NewestLines(15);  // across the last rotation
  ASSERT_EQ(newest.size(), 15u);
  EXPECT_EQ(newest.front(), "line 0085");
  EXPECT_EQ(newest.back(), "line 0099");
}

// A full disk takes part of a line: the file keeps whole lines only, and
// once there is room again the next line follows the last whole one.
TEST(RotatingLogTest, AFullDiskLeavesNoPartOfALine) {
  testing_support::TempDir dir;
  const fs::path folder = dir.file("Log");
  fs::create_directories(folder);
  // Skips when the small tmpfs cannot be mounted here; the 16 KiB filler file is there so that
  // room can be freed later.
  testing_support::TmpfsMount disk(folder, "64k");
  if (!disk.mounted()) GTEST_SKIP() << disk.error();
  const fs::path room = folder / "room";
  std::ofstream(room) << std::string(16 * 1024, 'x');
  RotatingLog log(folder.string());
  // 100-byte lines: a page of the disk ends inside one.
  auto line = [](int i) {
    const std::string number = std::to_string(i);
    // Four digits, a blank, 94 zeros and LF make exactly 100 bytes, which no page size divides, so
    // the disk fills in the middle of a line.
    return std::string(4 - number.size(), '0') + number + " " + std::string(94, '0') + "\n";
  };
  int appended = 0;
  while (log.Append(line(appended))) ++appended;
  // Append restores the write's errno after its fstat and ftruncate calls.
  EXPECT_EQ(errno, ENOSPC);
  ASSERT_GT(appended, 0);
  // Only whole lines remain: the partly written tail was truncated away.
  EXPECT_EQ(fs::file_size(log.Path()), static_cast<uintmax_t>(appended) * 100);

  // Freeing the filler gives room again; the retried line carries the number of the one that
  // failed and must follow the last whole line.
  fs::remove(room);
  ASSERT_TRUE(log.Append(line(appended)));
  const std::vector<std::string> lines = Lines(log.Path());
  ASSERT_EQ(lines.size(), static_cast<size_t>(appended) + 1);
  for (int i = 0; i <= appended; ++i) EXPECT_EQ(lines[i] + "\n", line(i));
}

// The real log monitor in a temporary home.
class LogwardenProcessTest : public ::testing::Test {
 protected:
  std::string Program() const { return std::string(getenv("LODESTAR_BIN_DIR")) + "/Logwarden"; }
  std::string LogFile() const { return ldx::DefaultDataFolder() + "/Log/Logwarden.log"; }

  static void Command(const char16_t* text) {
    MailslotLogRecord record;
    // Copies the units before the terminator into the message field, the only field the command
    // uses.
    for (size_t i = 0; text[i] != 0; ++i) record.message[i] = text[i];
    const auto bytes = record.Encode();
    ASSERT_TRUE(platform::PostDatagram(kSlotMngToLog, bytes));
  }

  // The next status record on the manager's slot within `timeout_ms`.
  std::optional<ldx::StatusRecord> NextStatus(int timeout_ms) {
    std::optional<std::vector<uint8_t>> bytes = manager_.Receive(timeout_ms);
    if (!bytes) return std::nullopt;
    return ldx::DecodeStatusRecord(*bytes);
  }

  testing_support::TempHome home_;
  platform::DatagramReader manager_{kSlotProcToMng};
};

TEST_F(LogwardenProcessTest, KeepsRecordsInOrderReportsItsStatusShowsAndHalts) {
  // The first status record must arrive within 5 s, with kind 1, the version text, and a time
  // within 5 s of now.
  testing_support::ChildProcess monitor(Program(), {Program()}, home_.path(), "monitor");
  std::optional<ldx::StatusRecord> status = NextStatus(5000);
  ASSERT_TRUE(status) << monitor.Stderr();
  EXPECT_EQ(status->kind, 1);
  EXPECT_EQ(status->status, u"Ver." LODESTAR_VERSION_U16);
  EXPECT_LE(std::abs(status->time - time(nullptr)), 5);

  testing_support::ChildProcess second(Program(), {Program()}, home_.path(), "second");
  // A second instance started while the first runs must end with exit code 1.
  EXPECT_EQ(second.Wait(10000), 1);

  for (int i = 0; i < 150; ++i) {
    const std::u16string message = u"record " + std::u16string(1, u'0' + i / 100) +
                                   std::u16string(1, u'0' + i / 10 % 10) +
                                   std::u16string(1, u'0' + i % 10);
    // A burst outruns the slot's short queue: the writer's post then fails
    // at once, and the caller may try again.
    bool sent = false;
    // Up to 2000 tries 1 ms apart, since a full slot makes the post fail at once.
    for (int attempt = 0; attempt < 2000 && !sent; ++attempt) {
      // As the expected lines below show, i % 2 becomes the level, i the number, "dev" the first
      // text, and the null text an empty second text.
      sent = WriteMonitorLog(message.data(), static_cast<int>(message.size()), i, u"dev", 3,
                             nullptr, 0, i % 2);
      if (!sent) usleep(1000);
    }
    ASSERT_TRUE(sent) << i;
  }
  Command(u"show");
  // The "show" command prints the log path and then the newest lines; waiting for record 149 means
  // every record has been written.
  ASSERT_TRUE(monitor.WaitForStdout("record 149", 10000)) << monitor.Stdout();
  std::vector<std::string> lines = Lines(LogFile());
  ASSERT_EQ(lines.size(), 150u);
  for (int i = 0; i < 150; ++i) {
    char expected[40];
    // The timestamp comes first and varies, so only the part after it is matched.
    snprintf(expected, sizeof expected, "\t%d\t%d\tdev\t\trecord %03d", i % 2, i, i);
    ASSERT_NE(lines[i].find(expected), std::string::npos) << lines[i];
  }
  const std::string shown = monitor.Stdout();
  EXPECT_EQ(shown.substr(0, shown.find('\n')), LogFile());
  // Of 150 records the newest 100 are 050 to 149, so 049 must be absent and 050 present.
  EXPECT_EQ(shown.find("record 049"), std::string::npos);  // only the newest 100
  EXPECT_NE(shown.find("record 050"), std::string::npos);

  // The next status follows a few seconds after the first.
  status = NextStatus(8000);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, 1);

  // The "halt" command must end the monitor with exit code 0.
  Command(u"halt");
  EXPECT_EQ(monitor.Wait(10000), 0) << monitor.Stderr();
}

TEST_F(LogwardenProcessTest, EndsWithZeroOnSigterm) {
  testing_support::ChildProcess monitor(Program(), {Program()}, home_.path(), "monitor");
  ASSERT_TRUE(NextStatus(5000)) << monitor.Stderr();
  // SIGTERM must also give exit code 0, once the first status shows the monitor is running.
  EXPECT_EQ(monitor.Terminate(), 0);
}

}  // namespace
}  // namespace logwarden
