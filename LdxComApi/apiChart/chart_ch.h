// The record cursor of the chart value API: a read-only view of one stored
// block (ChartRecordSpan) and the chart data of one channel (ChartCh) that
// collects views newest first into records in ascending time, cut to the
// window and the sample limit.
//
// A span points into the current query row's blob and copies nothing; only
// the samples that survive are copied into a record. One request's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "LdxComApi/apiChart/chart_record.h"

namespace comapi {

class ChartRecordSpan {
 public:
  // (end - begin) / sample size. Throws 202000 to 202004 (error_codes.h).
  int32_t count() const;
  // Pointers to each sample start from `begin` before `end`.
  static std::vector<const uint8_t*> samplePointers(const uint8_t* begin, const uint8_t* end,
                                                    int32_t sample_size);
  // Keeps only the samples before `t` (an irregular span keeps a sample at
  // exactly `t`); sets the end flag when it cuts. Throws 2020xx.
  void dropFrom(int64_t t);

  int64_t first_time = 0;
  int64_t last_time = 0;
  int32_t interval = 0;
  int32_t channel_type = 0;
  int32_t sample_size = 0;
  const uint8_t* begin = nullptr;
  const uint8_t* end = nullptr;
  uint8_t flag = 0;
  uint8_t end_flag = 0;  // nonzero: not joined to the data after it
  int32_t last_data_id = 0;
};

// A record holding a copy of the span's samples; `connect` when the span's
// end flag is 0. Throws 202740 to 202744.
ChartRecord fromSpan(const ChartRecordSpan& span);

class ChartCh {
 public:
  // Moves the span's start so that it holds nothing before `from` and at
  // most `limit` samples (the newest). True when it changed. Throws 2020xx.
  bool clip(ChartRecordSpan& span) const;
  // Puts the span in front of the records, joined to the first one when it
  // continues it. Returns the span's sample count.
  int32_t prepend(const ChartRecordSpan& span);
  // Removes the samples before `from` from the front records.
  void dropBefore();

  int32_t limit = 0;
  int64_t from = 0;
  std::vector<ChartRecord> records;  // ascending time
};

}  // namespace comapi
