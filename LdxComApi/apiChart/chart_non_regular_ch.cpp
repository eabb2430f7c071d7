/*
 * Reads one channel's stored record of a block and finds the times of its samples within a window.
 * getRecord copies the count and blob out of the row. getTimeRange splits those bytes into equal
 * samples and returns the first and last sample time between from and to, or null when none falls
 * there. Each broken rule throws arg.code or code with its own negative sub-code.
 */
#include "LdxComApi/apiChart/chart_non_regular_ch.h"

#include "ldx/core/exception.h"
#include "ldx/plugin/db/exec_select.h"

namespace comapi::ChartNonRegularCh {

Record getRecord(const Arg& arg, int32_t index_id, int32_t ch) {
  // Block ids and channel numbers start at 1; anything lower throws with sub-code -1 or -2.
  if (index_id < 1) throw ldx::Exception(arg.code, -1);
  if (ch < 1) throw ldx::Exception(arg.code, -2);
  Record record;
  ldx::Database::SelectQuery query;
  query.sql = "SELECT count, record FROM t_recdata WHERE index_id=? AND ch=?;";
  query.reuse = true;
  query.binder = [&](sqlite3_stmt* stmt) {
    int rc = sqlite3_bind_int64(stmt, 1, index_id);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int(stmt, 2, ch);
    if (rc != SQLITE_OK) ldx::Database::ThrowError(arg.connection, arg.code, 0, rc);
  };
  query.onRow = [&](sqlite3_stmt* stmt) {
    record.count = sqlite3_column_int(stmt, 0);
    // The bytes are copied because SQLite's pointer lasts only for this row; a count of 0 leaves
    // them empty.
    if (record.count > 0) {
      const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 1));
      const int size = sqlite3_column_bytes(stmt, 1);
      if (blob != nullptr) record.bytes.insert(record.bytes.end(), blob, blob + size);
    }
  };
  // With no matching row the record keeps count 0, and getTimeRange then returns null.
  ldx::Database::ExecSelect(query, arg.connection, arg.cancel);
  return record;
}

std::shared_ptr<std::pair<int64_t, int64_t>> getTimeRange(const Record& record, int64_t from,
                                                          int64_t to, int32_t code) {
  if (record.count <= 0) return nullptr;
  if (from > to) throw ldx::Exception(code, -1);
  // The sample size comes from the byte total: 40 bytes with count 4 gives 10-byte samples, and
  // anything below 10 bytes throws -3.
  const size_t count = static_cast<size_t>(record.count);
  if (record.bytes.size() % count != 0) throw ldx::Exception(code, -2);
  const size_t sample_size = record.bytes.size() / count;
  if (sample_size < 10) throw ldx::Exception(code, -3);
  ChartRecord view;
  view.samples = record.bytes;
  const ChartRecord::Positions positions =
      ChartRecord::toSampleVector(static_cast<int32_t>(sample_size), 0, view.samples.size());
  if (positions.empty()) throw ldx::Exception(code, -4);
  // lower and upper index into positions; when they are equal, no sample falls between from and
  // to.
  const auto [lower, upper] = view.lowerBoundByTime(positions, from, to);
  if (lower == upper) return nullptr;
  const int64_t first = readSampleTime(view.samples, positions[lower]);
  const int64_t last = readSampleTime(view.samples, positions[upper - 1]);
  // A zero time at either end throws, and so does a first time after the last.
  if (first == 0) throw ldx::Exception(code, -5);
  if (last == 0) throw ldx::Exception(code, -6);
  if (first > last) throw ldx::Exception(code, -7);
  return std::make_shared<std::pair<int64_t, int64_t>>(first, last);
}

}  // namespace comapi::ChartNonRegularCh
