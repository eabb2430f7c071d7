// Row class of t_recdata: the samples of one channel of a recorded-data block,
// keyed by (index_id, ch).
//
// `record` holds `count` samples of equal size s, little-endian, no header: s
// is the raw width of the channel type (2 bytes, 4 for the cumulative pulse
// types), sample i belonging to first_data_time + i x interval; for the
// channel types 269, 329, 341, 464, 465, 589 and 590 each sample is an 8-byte
// signed time (UTC seconds) followed by the raw value (s = 8 + raw width). The
// record is count x s bytes, never compressed. last_data_id is the device's
// data number of the last sample (its low 16 bits join blocks); prior_index_id
// names the block this one continues (0: none).
//
// InsertRecdata::Exec writes one row by the INSERT pattern of insert_row.h (10
// bound columns; codes of `kRecdataTable` in error_codes.h).
//
// Rows are plain values: copyable and movable, every cell unset after
// construction. Not thread-safe beyond that.
#pragma once

#include <sqlite3.h>

#include <tuple>

#include "ldx/core/database.h"
#include "ldx/plugin/db/column.h"
#include "ldx/plugin/db/error_codes.h"

namespace ldx {
namespace Database {

namespace t_recdata {

struct Row {
  static constexpr TableCode kTable = kRecdataTable;

  IdColumn index_id{"index_id"};
  IdColumn ch{"ch"};
  IdColumn ch_property_id{"ch_property_id"};
  TimeColumn first_data_time{"first_data_time"};
  TimeColumn last_data_time{"last_data_time"};
  IdColumn count{"count"};
  BytesColumn record{"record"};
  IntegerColumn last_data_id{"last_data_id"};
  IdColumn prior_index_id{"prior_index_id"};
  IntegerColumn division_reason_id{"division_reason_id"};
  TimeColumn created_at{"created_at"};
  TimeColumn updated_at{"updated_at"};

  // The cells in declaration order, for the generic row reader.
  auto cells() {
    return std::tie(index_id, ch, ch_property_id, first_data_time, last_data_time, count, record,
                    last_data_id, prior_index_id, division_reason_id, created_at, updated_at);
  }
};

}  // namespace t_recdata

// The INSERT of t_recdata: binds index_id, ch, ch_property_id,
// first_data_time, last_data_time, count, record, last_data_id,
// prior_index_id, division_reason_id at parameters 1 to 10. An unset bound
// cell throws before anything is stepped; the row's other cells are ignored.
struct InsertRecdata {
  static void Exec(sqlite3* db, const CancelFlag* cancel, const t_recdata::Row& row);
};

}  // namespace Database
}  // namespace ldx
