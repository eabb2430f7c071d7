/*
 * Maps 32-bit serials to t_device ids through their "%08X" text. get looks up the live row and,
 * when asked, registers a missing device under a WriteScope. registerDevice takes model_code and
 * dest_code from the product row, takes type and is_logger from the serial's model type code via
 * KindOfModel, and inserts the row. getIDs resolves many serials with a single IN query.
 */
#include "ldx/plugin/db/device_id.h"

#include <string>

#include "ldx/core/exception.h"
#include "ldx/plugin/db/error_codes.h"
#include "ldx/plugin/db/model_code.h"
#include "ldx/plugin/db/product.h"
#include "ldx/plugin/db/select_rows.h"
#include "ldx/plugin/db/serial_text.h"
#include "ldx/plugin/db/t_device.h"
#include "ldx/plugin/db/write_scope.h"

namespace ldx {
namespace Database {

namespace {

// These are the type and is_logger values written into the t_device row.
struct DeviceKind {
  int32_t type;
  int32_t is_logger;
};

// The device kind of a model type code; false for a code that names none.
bool KindOfModel(uint32_t model, DeviceKind& kind) {
  // Examples: model 10 gives {0, 1}, 23 gives {2, 1}, 44 gives {1, 0}, 258 gives {1, 1}, and 25
  // falls through to false.
  if ((model >= 9 && model <= 14) || (model >= 26 && model <= 31)) {
    kind = {0, 1};
  } else if (model >= 22 && model <= 24) {
    kind = {2, 1};
  } else if (model == 44 || model == 257) {
    kind = {1, 0};
  } else if ((model >= 63 && model <= 66) || (model >= 92 && model <= 94) ||
             (model >= 96 && model <= 99) || model == 258 || model == 259 || model == 276) {
    kind = {1, 1};
  } else {
    return false;
  }
  return true;
}

}  // namespace

uint32_t DeviceID::get(const Arg& arg, uint32_t serial, bool registerIfMissing) {
  if (arg.connection == nullptr) Throw(arg.code, kDeviceIdNoConnection);
  // The flag goes to the scope, so only a registering lookup has the lookup and the insert share a
  // transaction.
  detail::WriteScope scope(arg.connection, registerIfMissing);
  const std::string text = SerialText(serial);
  std::vector<t_device::Row> rows;
  SelectRows(
      arg.connection, arg.cancel, "SELECT id FROM t_device WHERE serial = ? and is_deleted = 0;",
      rows, [&](sqlite3_stmt* stmt) {
        check(arg.connection, detail::BindValue(stmt, 1, text), arg.code, kDeviceIdBindFailed);
      });
  if (rows.empty()) {
    // 0 means "not found". The scope is committed only after the insert succeeded.
    if (!registerIfMissing) return 0;
    const uint32_t id = registerDevice(arg, serial);
    scope.commit();
    return id;
  }
  // Two live rows for one serial are an error rather than a choice.
  if (rows.size() > 1) Throw(arg.code, kDeviceIdDuplicate);
  if (!rows.front().id.isSet) Throw(arg.code, kDeviceIdRowWithoutId);
  return rows.front().id.value;
}

uint32_t DeviceID::registerDevice(const Arg& arg, uint32_t serial) {
  if (arg.connection == nullptr) Throw(arg.code, kRegisterNoConnection);
  const Product product{arg.connection, arg.cancel, 0, serial, 0};
  const std::shared_ptr<Product::Result> found = product.get();
  if (!found) Throw(arg.code, kRegisterNoProduct);
  DeviceKind kind{};
  // Unlike the other throws, arg.code is not passed: the exception carries 6145 and 0. The product
  // check runs first, so a serial with no product reports 6141 even when its model is unknown.
  if (!KindOfModel(korvex::ModelCodeFromSerial(serial), kind)) Throw(kRegisterUnknownModel, 0);

  t_device::Row row;
  row.serial = SerialText(serial);
  row.model_code = found->model_code;
  row.dest_code = found->dest_code;
  row.is_logger = kind.is_logger;
  row.type = kind.type;
  row.is_deleted = 0;
  InsertDevice::Exec(arg.connection, arg.cancel, row);
  // The id is read on the same connection right after the insert.
  return static_cast<uint32_t>(sqlite3_last_insert_rowid(arg.connection));
}

std::map<uint32_t, uint32_t> DeviceID::getIDs(const Arg& arg,
                                              const std::vector<uint32_t>& serials) {
  if (arg.connection == nullptr) Throw(arg.code, kDeviceIdsNoConnection);
  if (serials.empty()) Throw(arg.code, kDeviceIdsEmptyList);
  std::string sql = "SELECT id, serial FROM t_device WHERE serial IN (?";
  // There is one placeholder per listed serial. A serial listed twice binds twice but matches the
  // same rows.
  for (size_t i = 1; i < serials.size(); ++i) sql += ",?";
  sql += ") and is_deleted = 0;";
  std::vector<t_device::Row> rows;
  SelectRows(arg.connection, arg.cancel, sql.c_str(), rows, [&](sqlite3_stmt* stmt) {
    int index = 0;
    for (uint32_t serial : serials) {
      check(arg.connection, detail::BindValue(stmt, ++index, SerialText(serial)), arg.code,
            kDeviceIdsBindFailed);
    }
  });
  std::map<uint32_t, uint32_t> ids;
  for (const t_device::Row& row : rows) {
    // The key is parsed back from the stored text. If two rows share a serial, the later row
    // overwrites the earlier one.
    ids[SerialFromText(row.serial.value)] = row.id.value;
  }
  return ids;
}

}  // namespace Database
}  // namespace ldx
