/*
 * Binds the five arguments into one UPDATE of t_kestrelb_setting and runs it through
 * ldx::Database::Exec. Each bind has its own sub-code, so a failure names the parameter that could
 * not be bound.
 */
#include "LdxKestrel/settings/update_settings_date.h"

#include "ldx/core/exception.h"
#include "ldx/plugin/db/statement.h"

namespace Stuff {

namespace {

constexpr const char* kSql =
    "  UPDATE    t_kestrelb_setting  SET    receive_date = ?,    setting_date = ?  WHERE    "
    "device_id = ? AND    TYPE = ? AND    counter = ?;";

}  // namespace

void UpdateSettingsDate::run(const Arg& arg) {
  // The connection is checked before Exec, so a missing one gives sub-code -1 instead of a
  // database error.
  if (arg.connection == nullptr) throw ldx::Exception(arg.code, -1);
  sqlite3* db = arg.connection;
  ldx::Database::Exec(db, arg.cancel, kSql, [&](sqlite3_stmt* stmt) {
    using ldx::Database::check;
    check(db, sqlite3_bind_int64(stmt, 1, arg.receiveDate), arg.code, -2);
    check(db, sqlite3_bind_int64(stmt, 2, arg.settingDate), arg.code, -3);
    // deviceId and counter are unsigned 32-bit values; widening them to sqlite3_int64 keeps values
    // above INT32_MAX positive in the match.
    check(db, sqlite3_bind_int64(stmt, 3, static_cast<sqlite3_int64>(arg.deviceId)), arg.code, -4);
    check(db, sqlite3_bind_int(stmt, 4, arg.type), arg.code, -5);
    check(db, sqlite3_bind_int64(stmt, 5, static_cast<sqlite3_int64>(arg.counter)), arg.code, -6);
  });
}

}  // namespace Stuff
