// C5WarnLog: the monitor-log texts of a derived FinchA warning body, one per
// event: a channel warning that began, continues or ended, a battery warning
// that began, continues or ended, or, when nothing is in a warning, the one
// "normal" text.
//
// A value; one per request, on the request's thread.
#pragma once

#include <string>
#include <vector>

#include "LdxFinchw/c5/c5_text.h"
#include "LdxFinchw/c5/c5_warn_data_file.h"

class C5WarnLog {
 public:
  C5TextLookup lookup = C5NoText;

  // The texts (UTF-8) in event order: channels by num, then the battery.
  // Empty texts are left out.
  // REQUIRES: `file` was derived (C5WarnDataFix) and its logger attached.
  std::vector<std::string> collect(const C5WarnDataFile& file) const;
};
