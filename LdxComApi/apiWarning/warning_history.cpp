/*
 * Reads one device's warnings from SQLite. fromWhere builds the FROM/WHERE text that count and get
 * share, adding one placeholder for each bound that is set. bindCondition binds the device id and
 * those bounds in the same order and returns the last index, so get can bind its LIMIT after them.
 * get reads each row into a Warning. It attaches device and channel properties cached per id, so
 * warnings with the same property id share one object, and a battery reading for types 1 and 2.
 */
#include "LdxComApi/apiWarning/warning_history.h"

#include <map>

#include "LdxComApi/apiWarning/error_codes.h"
#include "ldx/plugin/db/column.h"
#include "ldx/plugin/db/error_codes.h"
#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/measure_command.h"

namespace comapi {
namespace {

namespace db = ldx::Database;
using namespace warning_error;

// Columns 0 to 14 are the warning, 15 the type name, 16 to 21 the device property, 22 to 32 the
// channel property, and 33 and 34 the battery. The readers below depend on these positions.
// COALESCE turns a missing outer-joined row into '' or 0.
constexpr const char* kSelect =
    "SELECT warn.id, warn.device_id, warn.device_property_id, warn.type, warn.status,"
    " warn.event_date, warn.request_date, warn.ch, warn.ch_property_id,"
    " warn.logger_warning_id, warn.value_raw, warn.battery_id, warn.rssi_id,"
    " warn.location_id, warn.ex_contact_id, COALESCE(wt.name, ''),"
    " dp.name, dp.group_name, dp.model, dp.time_diff, dp.std_bias, dp.dst_bias,"
    " COALESCE(cp.name, ''), COALESCE(cp.interval, 0), COALESCE(cp.type, 0),"
    " COALESCE(cp.scale_slope, ''), COALESCE(cp.scale_intercept, ''),"
    " COALESCE(cp.scale_significant_digits, 0), COALESCE(cp.scale_significant_unit, ''),"
    " COALESCE(cp.lower_limit_is_enabled, 0), COALESCE(cp.lower_limit_raw, 0),"
    " COALESCE(cp.upper_limit_is_enabled, 0), COALESCE(cp.upper_limit_raw, 0),"
    " COALESCE(batt.battery_raw, 0), COALESCE(batt.battery, 0)";

// Sorts by descending warning id.
constexpr const char* kOrder = " ORDER BY warn.id DESC";

// Reads through int64 and casts to 32 bits, so a negative or larger value wraps.
uint32_t U32(sqlite3_stmt* s, int column) {
  return static_cast<uint32_t>(sqlite3_column_int64(s, column));
}

void ReadWarning(sqlite3_stmt* s, WarningHistory::Warning& w) {
  w.id = U32(s, 0);
  w.deviceId = U32(s, 1);
  w.devicePropertyId = U32(s, 2);
  w.type = sqlite3_column_int(s, 3);
  w.status = sqlite3_column_int(s, 4);
  w.eventDate = sqlite3_column_int64(s, 5);
  w.requestDate = sqlite3_column_int64(s, 6);
  w.ch = U32(s, 7);
  w.chPropertyId = U32(s, 8);
  w.loggerWarningId = U32(s, 9);
  w.valueRaw = U32(s, 10);
  w.batteryId = U32(s, 11);
  w.radioId = U32(s, 12);
  w.locationId = U32(s, 13);
  w.exContactId = U32(s, 14);
}

// Called only for the first row that carries a given device property id; later rows reuse the
// cached object.
std::shared_ptr<WarningHistory::DeviceProp> ReadDeviceProp(sqlite3_stmt* s) {
  using db::detail::ColumnText;
  auto prop = std::make_shared<WarningHistory::DeviceProp>();
  prop->name = ColumnText(s, 16);
  prop->groupName = ColumnText(s, 17);
  prop->model = ColumnText(s, 18);
  prop->timeDiff = sqlite3_column_int(s, 19);
  prop->stdBias = sqlite3_column_int(s, 20);
  prop->dstBias = sqlite3_column_int(s, 21);
  return prop;
}

// Called only for the first row that carries a given channel property id, like ReadDeviceProp.
std::shared_ptr<WarningHistory::ChProp> ReadChProp(sqlite3_stmt* s) {
  using db::detail::ColumnText;
  auto prop = std::make_shared<WarningHistory::ChProp>();
  prop->name = ColumnText(s, 22);
  prop->interval = sqlite3_column_int(s, 23);
  prop->type = sqlite3_column_int(s, 24);
  prop->scaleSlope = ColumnText(s, 25);
  prop->scaleIntercept = ColumnText(s, 26);
  prop->significantDigits = sqlite3_column_int(s, 27);
  prop->scaleUnit = ColumnText(s, 28);
  // A disabled limit stays null. An enabled one holds its raw value, which is read only when the
  // flag column is nonzero.
  if (sqlite3_column_int64(s, 29) != 0) prop->lowerLimit = std::make_shared<uint32_t>(U32(s, 30));
  if (sqlite3_column_int64(s, 31) != 0) prop->upperLimit = std::make_shared<uint32_t>(U32(s, 32));
  return prop;
}

}  // namespace

std::string WarningHistory::fromWhere(const Condition& c) const {
  std::string sql =
      " FROM t_warning as warn"
      " INNER JOIN t_device_property as dp ON warn.device_property_id = dp.id"
      " LEFT OUTER JOIN t_ch_property as cp ON warn.ch_property_id = cp.id"
      " LEFT OUTER JOIN t_battery as batt ON warn.battery_id = batt.id"
      " LEFT OUTER JOIN m_warning_type as wt ON warn.type = wt.id AND wt.lang = 'ja'"
      " WHERE warn.device_id = ?";
  // Both order checks run before any SQL exists, so count and get reject an inverted range the
  // same way, with -11 and -12.
  if (c.first && c.last && *c.first > *c.last) ldx::Throw(arg_.code, kFirstAfterLast);
  if (c.from && c.to && *c.from > *c.to) ldx::Throw(arg_.code, kFromAboveTo);
  // Placeholders are appended in the order from, to, first, last, and bindCondition must bind them
  // in that same order.
  if (c.from) sql += " AND warn.id >= ?";
  if (c.to) sql += " AND warn.id <= ?";
  // The local event time: the event time plus the device's time difference.
  const char* event = c.isUtc ? "warn.event_date" : "(warn.event_date + dp.time_diff * 60)";
  if (c.first) sql += std::string(" AND ") + event + " >= ?";
  if (c.last) sql += std::string(" AND ") + event + " <= ?";
  return sql;
}

int WarningHistory::bindCondition(sqlite3_stmt* stmt, const Condition& c) const {
  int index = 0;
  // The pre-increment makes the first index 1, because SQLite parameters are numbered from 1.
  auto bind = [&](int64_t value, int32_t sub_code) {
    db::check(arg_.connection, db::detail::BindValue(stmt, ++index, value), arg_.code, sub_code);
  };
  bind(c.deviceId, kBindDevice);
  if (c.from) bind(*c.from, kBindFrom);
  if (c.to) bind(*c.to, kBindTo);
  if (c.first) bind(*c.first, kBindFirst);
  if (c.last) bind(*c.last, kBindLast);
  // Returns the number of parameters bound: for example 3 when deviceId, from and first are set.
  return index;
}

int WarningHistory::count(const Condition& condition) const {
  if (arg_.connection == nullptr) ldx::Throw(arg_.code, kCountNoConnection);
  uint32_t elapsed = 0;
  ldx::MeasureCommand measure(&elapsed);
  // A count aggregate returns one row whatever the ORDER BY. No LIMIT is added, so total covers
  // the whole range.
  const std::string sql = " SELECT count(warn.id) " + fromWhere(condition) + kOrder + ";";
  int total = 0;
  db::SelectQuery query;
  query.sql = sql.c_str();
  query.code = arg_.code;
  query.binder = [&](sqlite3_stmt* stmt) { bindCondition(stmt, condition); };
  // The single aggregate row sets total, which is 0 when nothing matches.
  query.onRow = [&](sqlite3_stmt* stmt) { total = sqlite3_column_int(stmt, 0); };
  db::ExecSelect(query, arg_.connection, arg_.cancel);
  return total;
}

WarningHistory::Result WarningHistory::get(const Condition& condition) const {
  // get uses the shared kNoConnection sub-code here, where count uses -100.
  if (arg_.connection == nullptr) ldx::Throw(arg_.code, db::kNoConnection);
  Result result;
  {
    ldx::MeasureCommand measure(&result.elapsed);
    // The limit is a parameter like every other value of the request.
    const std::string sql =
        kSelect + fromWhere(condition) + kOrder + (condition.limit != 0 ? " LIMIT ?" : "") + ";";
    db::SelectQuery query;
    query.sql = sql.c_str();
    query.code = arg_.code;
    query.binder = [&](sqlite3_stmt* stmt) {
      const int index = bindCondition(stmt, condition);
      // The LIMIT placeholder comes last in the SQL, so it takes the index after the condition's
      // last one.
      if (condition.limit != 0) {
        db::check(arg_.connection,
                  db::detail::BindValue(stmt, index + 1, static_cast<int64_t>(condition.limit)),
                  arg_.code, kBindLimit);
      }
    };
    // Properties are shared by the warnings that refer to the same row.
    std::map<uint32_t, std::shared_ptr<DeviceProp>> device_props;
    std::map<uint32_t, std::shared_ptr<ChProp>> ch_props;
    query.onRow = [&](sqlite3_stmt* stmt) {
      auto warning = std::make_shared<Warning>();
      ReadWarning(stmt, *warning);
      // A property id of 0 leaves deviceProperty null. Otherwise operator[] creates an empty slot,
      // which this row fills the first time the id is seen.
      if (warning->devicePropertyId != 0) {
        auto& prop = device_props[warning->devicePropertyId];
        if (!prop) prop = ReadDeviceProp(stmt);
        warning->deviceProperty = prop;
      }
      if (warning->chPropertyId != 0) {
        auto& prop = ch_props[warning->chPropertyId];
        if (!prop) prop = ReadChProp(stmt);
        warning->chProperty = prop;
      }
      // The battery columns come from the left-joined battery row and are 0 when there is none.
      // Other warning types leave battery null.
      if (warning->type == 1 || warning->type == 2) {
        warning->battery = std::make_shared<Battery>(
            Battery{sqlite3_column_int(stmt, 33), sqlite3_column_int(stmt, 34)});
      }
      result.warnings.push_back(std::move(warning));
    };
    db::ExecSelect(query, arg_.connection, arg_.cancel);
  }
  return result;
}

}  // namespace comapi
