/*
 * Reads the newest t_current rows of one device together with their per-channel values, and builds
 * chart records for each channel. Each sample is packed little-endian: the time first for an
 * irregular channel, then the raw value. Rows arrive in ascending id and channel. The row callback
 * appends each value to the channel's last record, or opens a new record when the row's division
 * reason or a break carried over from a skipped row calls for one. A second query reads a device's
 * time difference from its latest information.
 */
#include "LdxComApi/apiChart/chart_get_current_value.h"

#include <string>

#include "LdxComApi/apiChart/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/serial_text.h"

namespace comapi {
namespace {

using ldx::Exception;
using namespace chart_error;

// These codes are local to this file; the kBuild codes come from chart_error.
constexpr int32_t kCurrentArgument = 204400;
constexpr int32_t kCurrentOrder = 204401;
constexpr int32_t kCurrentLimit = 204402;
constexpr int32_t kCurrentQuery = 204403;
constexpr int32_t kCurrentValue = 202410;

bool IsFourByteType(int32_t type) {
  // These four types carry a 4-byte raw value and every other type a 2-byte one; the sample size
  // is checked against this below.
  return type == 333 || type == 334 || type == 589 || type == 590;
}

}  // namespace

ChartGetCurrentValue::Result ChartGetCurrentValue::run(const Arg& arg) {
  // The device is required, the bounds must be in order when both are set, and at least one row
  // must be requested.
  if (arg.deviceId == 0) throw Exception(kCurrentArgument, 0);
  if (arg.first != 0 && arg.last != 0 && arg.last < arg.first) throw Exception(kCurrentOrder, 0);
  if (arg.limit < 1) throw Exception(kCurrentLimit, 0);

  std::string sql =
      "SELECT cur.id, cur.device_id, cur.device_property_id, curch.ch, curch.ch_property_id,"
      " cur.block_id, cur.division_reason_id, curch.data_time, curch.data_raw, cp.interval,"
      " cp.type FROM (SELECT * FROM t_current WHERE device_id=?";
  // The filters and the LIMIT sit in the subquery, so the limit counts t_current rows rather than
  // channel rows. The subquery takes the newest rows by id, and the outer query sorts them back to
  // ascending order.
  if (arg.first > 0) sql += " AND last_data_time>=?";
  if (arg.last > 0) sql += " AND first_data_time<=?";
  sql +=
      " ORDER BY id DESC LIMIT ?) AS cur, t_current_ch AS curch, t_ch_property AS cp"
      " WHERE cur.device_id=curch.device_id AND cur.id=curch.id AND curch.ch_property_id=cp.id"
      " ORDER BY cur.id ASC, curch.ch ASC;";

  Result result;
  std::map<int32_t, bool> breaks;  // channel -> a break carried across skipped rows
  ldx::Database::SelectQuery query;
  query.sql = sql.c_str();
  query.reuse = true;
  query.code = kCurrentQuery;
  query.binder = [&](sqlite3_stmt* stmt) {
    int k = 1;
    int rc = sqlite3_bind_int64(stmt, k++, arg.deviceId);
    if (rc == SQLITE_OK && arg.first > 0) rc = sqlite3_bind_int64(stmt, k++, arg.first);
    if (rc == SQLITE_OK && arg.last > 0) rc = sqlite3_bind_int64(stmt, k++, arg.last);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int(stmt, k++, arg.limit);
    if (rc != SQLITE_OK) ldx::Database::ThrowError(arg.connection, kCurrentArgument, 0, rc);
  };
  query.onRow = [&](sqlite3_stmt* stmt) {
    const int32_t property = sqlite3_column_int(stmt, 2);
    const int32_t ch = sqlite3_column_int(stmt, 3);
    const int32_t ch_property = sqlite3_column_int(stmt, 4);
    const int32_t reason = sqlite3_column_int(stmt, 6);
    const int64_t time = sqlite3_column_int64(stmt, 7);
    const uint32_t raw = static_cast<uint32_t>(sqlite3_column_int64(stmt, 8));
    const int32_t interval = sqlite3_column_int(stmt, 9);
    const int32_t type = sqlite3_column_int(stmt, 10);
    if (ch < 1) throw Exception(kCurrentValue, 0);
    // The vector grows so that entry ch - 1 exists. Channels below ch that have no rows stay as
    // empty ChartCh objects.
    while (result.channels.size() < static_cast<size_t>(ch)) {
      result.channels.push_back(std::make_shared<ChartCh>());
    }
    ChartCh& channel = *result.channels[static_cast<size_t>(ch) - 1];
    bool& broken = breaks[ch];

    // A time not later than the record's last time is dropped, such as a repeated time. If that
    // dropped row has reason 1 or 3, the break is kept, so the next accepted row opens an
    // unconnected record.
    if (!channel.records.empty() && time <= channel.records.back().last_data_time) {
      if (reason == 1 || reason == 3) broken = true;
      return;
    }
    // A new record starts when the channel has none yet, when the row's reason is nonzero, or when
    // a break is pending.
    if (channel.records.empty() || reason != 0 || broken) channel.records.emplace_back();
    ChartRecord& record = channel.records.back();
    if (record.samples.empty()) {
      record.connect = !(broken || reason == 1 || reason == 3);
      if (type < 0) throw Exception(kBuildNegativeType, 0);
      if (interval < 0) throw Exception(kBuildNegativeInterval, 0);
      const int32_t size = SampleSize(type);
      if (size < 1) throw Exception(kBuildSampleSize, 0);
      if (time < 0) throw Exception(kBuildNegativeFirst, 0);
      record.channel_type = type;
      record.interval = interval;
      record.sample_size = size;
      record.first_data_time = time;
    }
    // With interval 0 the sample is 8 time bytes followed by the value bytes; otherwise it is the
    // value bytes only. A 2-byte value 0x1234 is stored as 0x34, 0x12.
    std::vector<uint8_t> sample(static_cast<size_t>(record.sample_size), 0);
    size_t at = 0;
    if (record.interval == 0) {
      if (record.sample_size < 8) throw Exception(kCurrentValue, 0);
      for (int b = 0; b < 8; ++b)
        sample[at++] = static_cast<uint8_t>(static_cast<uint64_t>(time) >> (8 * b));
    }
    const size_t rest = sample.size() - at;
    if (rest != (IsFourByteType(record.channel_type) ? 4u : 2u)) throw Exception(kCurrentValue, 0);
    for (size_t b = 0; b < rest; ++b) sample[at + b] = static_cast<uint8_t>(raw >> (8 * b));
    record.samples.insert(record.samples.end(), sample.begin(), sample.end());
    if (time < 0) throw Exception(kBuildNegativeLast, 0);
    record.last_data_time = time;
    // The pending break is used up by the first accepted row of the channel.
    broken = false;
    // Both property ids are overwritten on every accepted row, so the result holds those of the
    // newest accepted row.
    result.devicePropertyId = property;
    result.chPropertyIds[ch] = ch_property;
  };
  ldx::Database::ExecSelect(query, arg.connection, arg.cancel);
  return result;
}

namespace ChartGetTimeDiffSql {

// When no row matches, `result` is left untouched and `found` stays false. A second matching row
// throws 202900.
void Exec(const Argument& argument, Result& result) {
  const std::string serial = ldx::Database::SerialText(argument.serial);
  int rows = 0;
  ldx::Database::SelectQuery query;
  query.sql =
      "SELECT lp.time_diff FROM t_device AS logger, t_latest_device_info AS info,"
      " t_device_property AS lp WHERE logger.serial = ? AND info.device_id = logger.id"
      " AND info.device_property_id = lp.id;";
  query.binder = [&](sqlite3_stmt* stmt) {
    const int rc = sqlite3_bind_text(stmt, 1, serial.c_str(), -1, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) ldx::Database::ThrowError(argument.connection, 202901, 0, rc);
  };
  query.onRow = [&](sqlite3_stmt* stmt) {
    if (++rows > 1) throw Exception(202900, 0);
    result.found = true;
    // Minutes to seconds, as in the other queries.
    result.timeDiff = sqlite3_column_int(stmt, 0) * 60;
  };
  ldx::Database::ExecSelect(query, argument.connection, argument.cancel);
}

}  // namespace ChartGetTimeDiffSql
}  // namespace comapi
