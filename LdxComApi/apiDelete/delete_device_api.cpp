/*
 * Deletes a device and every row tied to it, found by serial. DoRun parses the serial from the
 * path, then in one transaction resolves it to a t_device id not marked deleted and runs each
 * entry of kDeletes in order, calling checkAbort before entries that carry a checkpoint. An
 * unknown serial ends with a not-found error naming the serial in eight hex digits.
 */
#include "LdxComApi/apiDelete/delete_device_api.h"

#include <cstdio>
#include <string>
#include <vector>

#include "LdxComApi/apiDelete/delete_common.h"
#include "LdxComApi/apiDelete/error_codes.h"
#include "LdxComApi/api_run_factory.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/base/errors.h"
#include "ldx/plugin/db/select_rows.h"
#include "ldx/plugin/db/serial_text.h"
#include "ldx/plugin/db/statement.h"
#include "ldx/plugin/db/t_device.h"

namespace comapi {
namespace {

namespace db = ldx::Database;
using namespace delete_error;

struct TableDelete {
  int32_t checkpoint;  // 0: runs right after the statement before it
  int32_t code;
  const char* sql;
};

// In this order; t_recdata goes while its index rows still name the device.
constexpr TableDelete kDeletes[] = {
    {201511, 201540, "DELETE FROM t_finch_setting WHERE device_id = ?"},
    {201512, 201541, "DELETE FROM t_battery WHERE device_id = ?"},
    {201513, 201542, "DELETE FROM t_warning WHERE device_id = ?"},
    {201514, 201543,
     "DELETE FROM t_recdata WHERE index_id IN (SELECT id FROM t_recdata_index WHERE device_id = "
     "?)"},
    {0, 201544, "DELETE FROM t_recdata_index WHERE device_id = ?"},
    {201515, 201545, "DELETE FROM t_latest_device_info_ch WHERE device_id = ?"},
    {0, 201546, "DELETE FROM t_latest_device_info WHERE device_id = ?"},
    {201516, 201547, "DELETE FROM t_device WHERE id = ?"},
    {201517, 201550, "DELETE FROM t_current_ch WHERE device_id = ?"},
    {0, 201551, "DELETE FROM t_current WHERE device_id = ?"},
    {201518, 201553, "DELETE FROM t_kestrelb_emonr WHERE device_id = ?"},
    {201519, 201554, "DELETE FROM t_kestrelb_setting WHERE device_id = ?"},
    {201520, 201555, "DELETE FROM t_kestrelb_log WHERE device_id = ?"},
};

// One statement, stepped once; the connection's busy handler does the
// waiting. Any failure is DatabaseException(code, 0).
void RunDelete(sqlite3* connection, const TableDelete& step, int32_t device) {
  // Every failure, from prepare to finalize, uses sub-code 0, so only the step's code tells which
  // table failed.
  db::detail::Statement stmt = db::detail::Prepare(connection, step.sql, step.code, 0);
  db::check(connection, sqlite3_bind_int(stmt.get(), 1, device), step.code, 0);
  // A DELETE yields no rows, so anything but SQLITE_DONE from the single step is an error.
  const int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_DONE) db::ThrowError(connection, step.code, 0, rc);
  db::detail::Finalize(connection, std::move(stmt), step.code, 0);
}

std::u16string NotFoundMessage(uint32_t serial) {
  char text[48];
  // Zero-padded uppercase hex: serial 0xABCD prints as "Serial(0000ABCD) not found in database.",
  // 39 characters, inside the 48-byte buffer.
  std::snprintf(text, sizeof(text), "Serial(%08X) not found in database.", serial);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

}  // namespace

int DeleteDeviceApi::getTimeout() const { return delete_api::kTimeoutSeconds; }

int32_t DeleteDeviceApi::getDeviceId(sqlite3* connection, uint32_t serial) {
  const std::string text = db::SerialText(serial);
  std::vector<db::t_device::Row> rows;
  // Only rows with is_deleted = 0 count, so a serial whose rows are all marked deleted is not
  // found.
  db::SelectRows(
      connection, nullptr, "SELECT id FROM t_device WHERE serial = ? and is_deleted = 0;", rows,
      [&](sqlite3_stmt* stmt) {
        db::check(connection, sqlite3_bind_text(stmt, 1, text.c_str(), -1, SQLITE_TRANSIENT),
                  kDeviceDuplicateRow, 1);
      });
  // 0 means not found to DoRun; two live rows for one serial, or a row without an id, are errors
  // rather than a guess.
  if (rows.empty()) return 0;
  if (rows.size() > 1) throw ldx::Exception(kDeviceDuplicateRow, 0);
  if (!rows.front().id.isSet) throw ldx::Exception(kDeviceRowWithoutId, 0);
  return static_cast<int32_t>(rows.front().id.value);
}

void DeleteDeviceApi::DoRun() {
  if (header == nullptr) throw ldx::Exception(kDeviceNoHeader, 0);
  if (body == nullptr) throw ldx::Exception(kDeviceNoBody, 0);
  *header = kPlainJsonHeader;
  sqlite3* connection = database();
  // The serial is parsed before the transaction, so a bad path never opens one.
  const uint32_t serial = delete_api::ParseSerialSegment(ApiRunFactory::getUrlPath(prm.url));

  delete_api::RunInTransaction(connection, [&] {
    const int32_t device = getDeviceId(connection, serial);
    // Thrown inside the transaction, which is rolled back before the error leaves.
    if (device == 0) throw ldx::ApiErrorException(kDeviceNotFound, NotFoundMessage(serial));
    for (const TableDelete& step : kDeletes) {
      // The checkpoint number is passed to checkAbort before its statement runs; entries with 0
      // follow the previous one without a check.
      if (step.checkpoint != 0) checkAbort(step.checkpoint);
      RunDelete(connection, step, device);
    }
  });
  delete_api::WriteSuccess(*body);
}

}  // namespace comapi
