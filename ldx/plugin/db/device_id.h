// Device identity: turns 32-bit serial numbers into t_device ids, and
// registers a device that is not known yet. The serial's text form in the
// database is "%08X" (eight upper-case hexadecimal digits).
//
// Registration is a find-or-create: it belongs inside the caller's write
// transaction (Transaction, BEGIN IMMEDIATE), so two requests never register
// one serial twice. When the connection has no transaction open, get() with
// registerIfMissing opens one of its own around the lookup and the insert.
//
// Thread-safety: calling thread only; the connection is borrowed per call.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <vector>

#include "ldx/plugin/db/statement.h"

namespace ldx {
namespace Database {

struct DeviceID {
  using Arg = Database::Arg;

  // The id of the serial's live row (is_deleted = 0). Without a row: 0, or,
  // when registerIfMissing, the id of the row registerDevice inserts.
  // Throws, with arg.code: Exception 6130 no connection; DatabaseException
  // 6131 binding the serial failed; Exception 6132 more than one live row;
  // Exception 6133 the row has no id; the select codes of t_device and the
  // failures of registerDevice.
  static uint32_t get(const Arg& arg, uint32_t serial, bool registerIfMissing);

  // Inserts the t_device row of `serial` and returns its id. model_code and
  // dest_code come from the serial's m_product row; type and is_logger from
  // the serial's model type code.
  // Throws Exception(arg.code, 6140) without a connection, (arg.code, 6141)
  // when no product matches, Exception(6145, 0) for a model type code that
  // names no device kind, and the INSERT codes of t_device.
  // REQUIRES: the caller holds a write transaction (see above).
  static uint32_t registerDevice(const Arg& arg, uint32_t serial);

  // serial -> id for the serials that name a live device (a later row of the
  // same serial replaces an earlier one).
  // Throws, with arg.code: Exception 6135 no connection, 6136 empty list;
  // DatabaseException 6137 a bind failed; the select codes of t_device.
  static std::map<uint32_t, uint32_t> getIDs(const Arg& arg, const std::vector<uint32_t>& serials);
};

}  // namespace Database
}  // namespace ldx
