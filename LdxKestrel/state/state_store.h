// The store of a state post: in one write transaction, one t_kestrelb_emonr
// row per posted group, a radio row per remote unit, a battery row per
// remote unit whose level changed, and the battery, radio and last-access
// references of every remote unit's t_latest_device_info row.
//
// The latest stored rows (which give the post's id and the groups' counters)
// and the registration information of their counter are read inside the
// same transaction, so that two overlapping posts of one base unit never
// take one id.
//
// Thread-safety: calling thread only; the stop flag may be set by another
// thread and is tested by every statement while the database is busy.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "LdxKestrel/com/reg_info_v2_blocks.h"
#include "LdxKestrel/state/state_body_parser.h"
#include "LdxKestrel/state/t_kestrelb_emonr.h"
#include "ldx/core/database.h"

namespace korvex::state {

using RegInfo = std::shared_ptr<const korvex::com::KestrelB::RegInfoV2Header>;

struct StateContext {
  sqlite3* connection = nullptr;
  const ldx::Database::CancelFlag* stopFlag = nullptr;
  int64_t requestTime = 0;  // UTC seconds
  uint32_t baseUnitId = 0;
  RegInfo currentRegInfo;                   // of the posted registration counter
  uint32_t regCnt = 0;                      // the posted registration counter
  const EmonrCommands* commands = nullptr;  // sorted by GRP
  // The base unit's registration information stored for a counter, or null.
  std::function<RegInfo(uint32_t regCnt)> storedRegInfo;

  // Read by the store inside its transaction.
  std::vector<ldx::Database::t_kestrelb_emonr::Row> latestRows;  // ordered by group_id
  uint32_t previousRegCnt = 0;  // reg_cnt of latestRows, 0 when none
  RegInfo previousRegInfo;      // only for a counter neither 0 nor regCnt
};

// Stores the post; every failure rolls the whole post back. Throws the codes
// of error_codes.h (store part), the transaction codes and the codes of the
// statements.
void UpdateStateDatabase(StateContext context);

// The serials of all remote units of all groups, groups in order and units
// in block order. Throws kSerialsGroupMissing / kSerialsUnitMissing for a
// null block.
std::vector<uint32_t> RemoteUnitSerials(const korvex::com::KestrelB::RegInfoV2Header& header);

// The radio level (-1 .. 5) of a raw radio value.
int32_t RadioLevel(int32_t raw);

}  // namespace korvex::state
