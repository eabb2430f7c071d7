// Sends one line to the log monitor as a MailslotLogRecord on its slot
// (kSlotProcToLog). Fire and forget: when no log monitor is reading, or its
// queue is full, the line is lost and the call returns false at once; it
// never blocks and never throws. Any thread may call it at any time.
#pragma once

#include <cstdint>

// `message` is cut to 76 code units, `text1` and `text2` to 64. Texts are
// UTF-16 with lengths in code units and need no terminator; a null text or a
// length of 0 or less leaves its field zero. True when the whole record was
// handed to the reader.
bool WriteMonitorLog(const char16_t* message, int messageLength, int32_t number,
                     const char16_t* text1, int text1Length, const char16_t* text2,
                     int text2Length, int32_t level);
