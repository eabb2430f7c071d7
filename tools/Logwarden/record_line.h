// One monitor-log record as one line of the log file:
//   "YYYY-MM-DD HH:MM:SS<TAB>level<TAB>number<TAB>text1<TAB>text2<TAB>message\n"
// with the sending time in local time and the texts in UTF-8. Control
// characters in the texts (line breaks and TABs included) become blanks, so
// one record is always one line of six fields. Thread-safe.
#pragma once

#include <string>

#include "ldx/core/mailslot_log_record.h"

namespace logwarden {

std::string FormatRecordLine(const MailslotLogRecord& record);

}  // namespace logwarden
