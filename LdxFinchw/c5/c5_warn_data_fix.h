// C5WarnDataFix: the derivation of a FinchA warning body against the
// logger's stored latest state. Per channel it decides whether the warning
// number and the warning state changed, the channel type its unit implies,
// the raw words of value and limits, and the unit text shown in mails; for
// the battery, whether its warning state changed. The results are written
// into the file record, where the transaction and the mail composer read
// them.
//
// A value; one per request, on the request's thread.
#pragma once

#include <cstdint>

#include "LdxFinchw/c5/c5_text.h"
#include "LdxFinchw/c5/c5_warn_data_file.h"
#include "ldx/plugin/db/latest_logger.h"
#include "ldx/plugin/db/latest_warning.h"

// True for a warning type that opens a warning: odd, from 1 to 21.
bool IsWarningOccurrence(int32_t type);

class C5WarnDataFix {
 public:
  // Gives the host's texts of the temperature units.
  C5TextLookup lookup = C5NoText;

  // Sorts the channels by num and derives every channel and the battery.
  // Throws ldx::Exception: kLoggerSerialDiffers, kLoggerChannelCount,
  // kWarningIdCount, kWarningDateCount (the channel count differs from the
  // stored one), kChannelsNotNumbered, kValueNotDecimal, kNoRawRule,
  // kUpperNotDecimal, kLowerNotDecimal.
  void fix(C5WarnDataFile& file, const ldx::Database::LatestLogger::Logger& logger,
           const ldx::Database::LatestWarning::WarnInfo& latest) const;
};

// True when a channel of the logger is in a warning after this post: a
// stored channel is decided by the posted channel of its number (upper,
// lower or sensor), else by its stored warning type.
// REQUIRES: file.device.logger is attached.
bool HasActiveChannelWarning(const C5WarnDataFile& file);
