/*
 * Fills a MailslotLogRecord from the caller's texts, stamps it with the current time and posts its
 * encoded bytes to the log monitor's slot; kind stays 0.
 */
#include "ldx/core/monitor_log.h"

#include <algorithm>
#include <ctime>

#include "ldx/core/mailslot_log_record.h"
#include "platform/datagram.h"

namespace {

template <size_t N>
void Fill(std::array<char16_t, N>& field, const char16_t* text, int length, size_t limit) {
  if (text == nullptr || length <= 0) return;
  // Copies at most `limit` units into the zeroed field, so the rest stays zero. A 100-unit message
  // keeps 76, which leaves its last 4 units as the terminator.
  const size_t n = std::min(static_cast<size_t>(length), limit);
  std::copy(text, text + n, field.begin());
}

}  // namespace

bool WriteMonitorLog(const char16_t* message, int messageLength, int32_t number,
                     const char16_t* text1, int text1Length, const char16_t* text2,
                     int text2Length, int32_t level) {
  MailslotLogRecord record;
  record.time = static_cast<int64_t>(std::time(nullptr));
  record.level = level;
  record.number = number;
  Fill(record.text1, text1, text1Length, MailslotLogRecord::kTextUnits);
  Fill(record.text2, text2, text2Length, MailslotLogRecord::kTextUnits);
  Fill(record.message, message, messageLength, MailslotLogRecord::kMessageMaxUnits);
  const auto bytes = record.Encode();
  return platform::PostDatagram(kSlotProcToLog, bytes);
}
