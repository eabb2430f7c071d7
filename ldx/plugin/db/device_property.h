// Device-property find-or-create: the id of the t_device_property row whose
// nine property columns (parent_id to timezone, texts compared exactly) equal
// the wanted row's, inserting the row when none exists.
//
// The lookup and the insert belong inside the caller's write transaction, so
// two requests never create one property set twice; when the connection has
// no transaction open, get() opens one of its own around both.
//
// The query object holds its arguments and lives for one call; the wanted
// row is borrowed. Thread-safety: calling thread only.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "ldx/core/database.h"
#include "ldx/plugin/db/t_device_property.h"

namespace ldx {
namespace Database {

struct DeviceProperty {
  sqlite3* connection = nullptr;
  const CancelFlag* cancel = nullptr;
  int32_t code = 0;
  const t_device_property::Row* row = nullptr;

  // The row id.
  // Throws, with `code`: Exception 6200 no connection, 6201 no row; lookup
  // cell k (1 = parent_id ... 9 = timezone) unset Exception 6208 + 2k, bind
  // failed DatabaseException 6209 + 2k; Exception 6202 more than one equal
  // row; Exception 6203 the one row has no id; the select (10130025 to
  // 10130028) and INSERT codes of t_device_property.
  uint32_t get() const;

 private:
  uint32_t insert() const;
};

}  // namespace Database
}  // namespace ldx
