// Row class of t_kestrelb_emonr: the state a base unit posted for one group
// of remote units, as the rebuilt EMONR frame, with the registration
// counters that tell a later post whether the group's members changed. All
// groups of one post share one id, counted per base unit.
//
// Rows are plain values. Statements: calling thread only; the connection is
// borrowed per call and the cancel flag may be set by another thread.
#pragma once

#include <sqlite3.h>

#include <tuple>
#include <vector>

#include "ldx/core/database.h"
#include "ldx/plugin/db/column.h"
#include "ldx/plugin/db/error_codes.h"

namespace ldx::Database {

namespace t_kestrelb_emonr {

struct Row {
  static constexpr TableCode kTable = kKestrelBEmonrTable;

  IdColumn device_id{"device_id"};
  IdColumn id{"id"};
  TextColumn group_id{"group_id"};
  IdColumn reg_cnt{"reg_cnt"};
  IdColumn group_reg_cnt{"group_reg_cnt"};
  TimeColumn emonr_date{"emonr_date"};
  BytesColumn data{"data"};
  TimeColumn created_at{"created_at"};
  TimeColumn updated_at{"updated_at"};

  auto cells() {
    return std::tie(device_id, id, group_id, reg_cnt, group_reg_cnt, emonr_date, data, created_at,
                    updated_at);
  }
};

}  // namespace t_kestrelb_emonr

// The INSERT of t_kestrelb_emonr: binds the seven columns before created_at
// at parameters 1 to 7; codes 10540003 to 10540020.
struct InsertKestrelBEmonr {
  static void Exec(sqlite3* db, const CancelFlag* cancel, const t_kestrelb_emonr::Row& row);
};

}  // namespace ldx::Database

namespace Stuff {

// The rows of a base unit's latest state post (its highest id), ordered by
// group_id.
struct GetLatestEMONR {
  struct Arg {
    sqlite3* connection = nullptr;
    const ldx::Database::CancelFlag* cancel = nullptr;
    uint32_t deviceId = 0;
  };
  // Throws ldx::Exception 507400 without a connection, DatabaseException
  // 507401 / 507402 for a failed bind, and the select codes of the table
  // (10540021 to 10540024).
  static std::vector<ldx::Database::t_kestrelb_emonr::Row> run(const Arg& arg);
};

}  // namespace Stuff
