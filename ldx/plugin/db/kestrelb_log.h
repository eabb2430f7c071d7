// The newest stored device-log item of a base unit, on which the base-unit
// plug-in's numbering and de-duplication of posted logs rest.
//
// Thread-safety: calling thread only; the connection is borrowed per call.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>

#include "ldx/core/database.h"
#include "ldx/plugin/db/t_kestrelb_log.h"

namespace ldx {
namespace Database {

struct KestrelBLog {
  struct Arg {
    sqlite3* connection = nullptr;
    const CancelFlag* cancel = nullptr;  // may be null
    uint32_t device_id = 0;
  };

  // The device's row with the highest id, every cell set (a NULL body reads
  // as empty text), or null when the device has none.
  // Throws Exception(6400, 0) without a connection, DatabaseException(6402,
  // 0) on a failed bind, and the select codes of t_kestrelb_log (10530023 to
  // 10530026).
  static std::shared_ptr<t_kestrelb_log::Row> getLatest(const Arg& arg);
};

}  // namespace Database
}  // namespace ldx
