// Channel-property find-or-create: the id of the t_ch_property row equal to a
// wanted description in all eleven property columns (name to
// lower_limit_raw, texts compared exactly), inserting the row when none
// exists yet. Several equal rows (left by an earlier writer) are no error:
// the first returned is used.
//
// The lookup and the insert belong inside the caller's write transaction, so
// two requests never create one description twice; when the connection has
// no transaction open, get() opens one of its own around both.
//
// Thread-safety: calling thread only; the connection is borrowed per call.
#pragma once

#include <cstdint>

#include "ldx/plugin/db/statement.h"
#include "ldx/plugin/db/t_ch_property.h"

namespace ldx {
namespace Database {

struct ChProperty {
  using Arg = Database::Arg;

  // The row id. `insert` does not change the result: a missing row is always
  // inserted.
  // Throws, with arg.code: Exception -1 no connection; Exception -(8 + 2k)
  // property cell k (1 = name ... 11 = lower_limit_raw) unset, before any
  // lookup; DatabaseException -(9 + 2k) binding cell k failed; Exception -3
  // the first matching row has no id; the select and INSERT codes of
  // t_ch_property.
  static uint32_t get(const Arg& arg, const t_ch_property::Row& wanted, bool insert);
};

}  // namespace Database
}  // namespace ldx
