/*
 * Tests the 436-byte mailslot log record layout and WriteMonitorLog, which sends one such record
 * as a datagram to the log monitor's slot. Each sending test works inside a temporary home. A
 * DatagramReader opened on kSlotProcToLog before writing gives the record somewhere to arrive.
 * Without that reader the write returns false at once. With a reader that is never drained, writes
 * eventually return false instead of blocking.
 */
#include "ldx/core/monitor_log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "ldx/core/mailslot_log_record.h"
#include "platform/datagram.h"
#include "testing/temp_dir.h"

namespace {

// Cycles through 26 letters from first, so the cut point of a text shows in the result: Units(3)
// is "ABC".
std::u16string Units(size_t n, char16_t first = u'A') {
  std::u16string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char16_t>(first + i % 26);
  return s;
}

template <size_t N>
std::u16string FieldText(const std::array<char16_t, N>& field) {
  return std::u16string(field.begin(), field.end());
}

// Fills s with zero units up to n, as a record field holds text shorter than its size.
std::u16string Padded(const std::u16string& s, size_t n) { return s + std::u16string(n - s.size(), 0); }

TEST(MailslotLogRecord, ByteLayout) {
  MailslotLogRecord r;
  r.kind = 0;
  r.time = 0x0102030405060708;
  r.level = 1;
  r.number = -2;
  r.text1[0] = u'\u00e9';
  r.text2[63] = u'Z';
  r.message[0] = u'm';
  const auto b = r.Encode();
  ASSERT_EQ(b.size(), 436u);
  const std::vector<uint8_t> head(b.begin(), b.begin() + 22);
  // Kind is at 0, time little-endian at 4, level at 12 and number at 16 (-2 is FE FF FF FF). text1
  // starts at 20, with é stored as E9 00.
  EXPECT_EQ(head, (std::vector<uint8_t>{0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 1, 0, 0, 0, 0xFE, 0xFF,
                                         0xFF, 0xFF, 0xE9, 0x00}));
  // text1 spans bytes 20 to 147 (64 units), so text2 starts at 148 and its last unit lands at 148
  // + 126. The message follows at 276 and fills 160 bytes to 436.
  EXPECT_EQ(b[148 + 126], 'Z');
  EXPECT_EQ(b[275], 0);
  EXPECT_EQ(b[276], 'm');

  const auto back = MailslotLogRecord::Decode(b);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->time, r.time);
  EXPECT_EQ(back->number, -2);
  EXPECT_EQ(back->text1, r.text1);
  EXPECT_EQ(back->text2, r.text2);
  EXPECT_EQ(back->message, r.message);
  EXPECT_FALSE(MailslotLogRecord::Decode(std::span<const uint8_t>(b.data(), 435)).has_value());
}

TEST(MailslotLogRecord, MessageTextEndsAtTheTerminatorOrTheField) {
  MailslotLogRecord r;
  EXPECT_EQ(r.MessageText(), u"");
  r.message[0] = u'g';
  r.message[1] = u'o';
  r.message[3] = u'x';  // after the terminator: not part of the text
  EXPECT_EQ(r.MessageText(), u"go");
  r.message.fill(u'a');  // a peer's record without terminator stays within the field
  EXPECT_EQ(r.MessageText(), std::u16string(MailslotLogRecord::kMessageUnits, u'a'));
}

TEST(WriteMonitorLog, RecordsArriveWithTextsCutToTheirFields) {
  testing_support::TempHome home;
  platform::DatagramReader reader(kSlotProcToLog);

  // Message text is cut to 76 units even though its field holds 80, while text1 and text2 are cut
  // to their 64-unit fields. So 80 units in give 76 out, and 100 or 65 give 64.
  struct Case {
    std::u16string message, text1, text2;
    std::u16string want_message, want_text1, want_text2;
  } cases[] = {
      {Units(80), Units(100, u'a'), u"two", Units(76), Units(64, u'a'), u"two"},
      {u"", u"", u"", u"", u"", u""},
      {u"Service started", Units(64), Units(65), u"Service started", Units(64), Units(64)},
  };
  for (const auto& c : cases) {
    // The record's time must fall between this reading and one taken after receipt, so it is taken
    // in seconds when the write happens.
    const int64_t before = std::time(nullptr);
    ASSERT_TRUE(WriteMonitorLog(c.message.data(), static_cast<int>(c.message.size()), 7,
                                c.text1.data(), static_cast<int>(c.text1.size()), c.text2.data(),
                                static_cast<int>(c.text2.size()), 1));
    const auto bytes = reader.Receive(2000);
    ASSERT_TRUE(bytes.has_value());
    ASSERT_EQ(bytes->size(), 436u);
    const auto r = MailslotLogRecord::Decode(*bytes);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->kind, 0);
    EXPECT_GE(r->time, before);
    EXPECT_LE(r->time, std::time(nullptr));
    EXPECT_EQ(r->level, 1);
    EXPECT_EQ(r->number, 7);
    EXPECT_EQ(FieldText(r->message), Padded(c.want_message, 80));
    EXPECT_EQ(FieldText(r->text1), Padded(c.want_text1, 64));
    EXPECT_EQ(FieldText(r->text2), Padded(c.want_text2, 64));
  }

  // Null texts and non-positive lengths leave their fields zero.
  const std::u16string msg = u"x";
  // A length of -1, a null text with length 10 and a length of 0 each leave their field all zero,
  // and the write still succeeds.
  ASSERT_TRUE(WriteMonitorLog(msg.data(), -1, 0, nullptr, 10, msg.data(), 0, 0));
  const auto r = MailslotLogRecord::Decode(*reader.Receive(2000));
  EXPECT_EQ(FieldText(r->message), Padded(u"", 80));
  EXPECT_EQ(FieldText(r->text1), Padded(u"", 64));
  EXPECT_EQ(FieldText(r->text2), Padded(u"", 64));
}

TEST(WriteMonitorLog, WithoutALogMonitorReturnsFalseAtOnce) {
  testing_support::TempHome home;
  const std::u16string msg = u"lost";
  // No reader exists in this fresh home, so the write has no slot to reach and returns false
  // rather than waiting.
  EXPECT_FALSE(WriteMonitorLog(msg.data(), 4, 0, nullptr, 0, nullptr, 0, 0));
}

TEST(WriteMonitorLog, FullQueueReturnsFalseInsteadOfBlocking) {
  testing_support::TempHome home;
  platform::DatagramReader reader(kSlotProcToLog);
  const std::u16string msg = u"flood";
  int sent = 0;
  // The reader never receives, so queued records pile up until a write returns false. The cap of
  // 100000 turns a write that never fails into a test failure.
  while (WriteMonitorLog(msg.data(), 5, 0, nullptr, 0, nullptr, 0, 0)) {
    ASSERT_LT(++sent, 100000);
  }
  EXPECT_GT(sent, 0);
}

}  // namespace
