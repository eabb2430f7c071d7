#include "LdxKestrel/settings/t_kestrelb_setting.h"

#include "ldx/plugin/db/insert_row.h"

namespace ldx {
namespace Database {

namespace {

constexpr const char* kInsertSql =
    "INSERT into t_kestrelb_setting(device_id, type, counter, receive_date, setting_date, "
    "setting_bin, firm_version, created_at, updated_at)VALUES(?,?,?,?,?,?,?,"
    "strftime('%s', CURRENT_TIMESTAMP), strftime('%s', CURRENT_TIMESTAMP));";

}  // namespace

void InsertKestrelBSetting::Exec(sqlite3* db, const CancelFlag* cancel,
                                 const t_kestrelb_setting::Row& row) {
  detail::InsertRow(db, cancel, kInsertSql, t_kestrelb_setting::Row::kTable, row.device_id,
                    row.type, row.counter, row.receive_date, row.setting_date, row.setting_bin,
                    row.firm_version);
}

}  // namespace Database
}  // namespace ldx
