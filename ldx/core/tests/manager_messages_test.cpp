/*
 * Checks the exact bytes of the manager's status record and plugin-list messages, then sends a
 * status record through encode and decode and checks the result matches.
 */
#include "ldx/core/manager_messages.h"

#include <gtest/gtest.h>

namespace ldx {
namespace {

TEST(ManagerMessagesTest, StatusRecordLayout) {
  std::vector<uint8_t> record = EncodeStatusRecord(0x0102030405060708LL, u"ab");
  ASSERT_EQ(record.size(), 76u);
  // The first 16 bytes hold a 4-byte kind of zero, the time little-endian from byte 4, and the
  // status as UTF-16LE units from byte 12.
  EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + 16),
            (std::vector<uint8_t>{0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 'a', 0, 'b', 0}));
  // A long status keeps its terminator in the last unit.
  record = EncodeStatusRecord(0, std::u16string(40, u'x'));
  // Status units start at byte 12, so the 32nd and last unit sits at 12 + 2 * 31. Given 40 units,
  // unit 30 still holds text and the last is zeroed.
  EXPECT_EQ(record[12 + 2 * 30], 'x');
  EXPECT_EQ(record[12 + 2 * 31], 0);
  EXPECT_EQ(record[13 + 2 * 31], 0);

  std::optional<StatusRecord> decoded =
      DecodeStatusRecord(EncodeStatusRecord(-5, u"Logwarden 1.30", kLogMonitorStatusKind));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->kind, 1);
  EXPECT_EQ(decoded->time, -5);
  EXPECT_EQ(decoded->status, u"Logwarden 1.30");
  // A buffer one byte short of the 76-byte record decodes to no value.
  EXPECT_FALSE(DecodeStatusRecord(std::vector<uint8_t>(75)));
}

TEST(ManagerMessagesTest, PluginListIsCrLfSeparatedAndTerminated) {
  std::vector<uint8_t> message = EncodePluginList({"A.so Ver.1", "B.so Ver.2"});
  // The value 100 comes first as a 4-byte little-endian header. Then come the entries joined by CR
  // LF, with none after the last, and one zero byte.
  std::vector<uint8_t> expected = {100, 0, 0, 0};
  for (char c : std::string("A.so Ver.1\r\nB.so Ver.2"))
    expected.push_back(static_cast<uint8_t>(c));
  expected.push_back(0);
  EXPECT_EQ(message, expected);
}

}  // namespace
}  // namespace ldx
