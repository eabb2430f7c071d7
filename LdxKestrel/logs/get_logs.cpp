/*
 * Serves the read-back of stored device logs in three steps run in order. LogsArgument::parse
 * turns the request path and JSON body into a serial and a GetLogs::Condition. GetLogs::run
 * queries t_kestrelb_log newest-first for a device id the caller fills in. GetLogsResponse::write
 * renders the rows as JSON and gzip-compresses them, passing each body through ValidUtf8 first so
 * the answer stays valid UTF-8 whatever bytes were stored.
 */
#include "LdxKestrel/logs/get_logs.h"

#include <picojson.h>

#include <cstdio>

#include "LdxKestrel/logs/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/base/api_argument.h"
#include "ldx/plugin/base/errors.h"
#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/statement.h"
#include "ldx/plugin/gzip/ogzip_stream.h"

namespace korvex::logs {

namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

uint32_t HexValue(std::string_view digits) {
  uint32_t value = 0;
  for (char c : digits) {
    // Expects only characters IsHexDigit accepted; `c | 0x20` folds 'A'..'F' onto 'a'..'f'. The
    // one caller passes exactly eight digits, which fill 32 bits without overflow, e.g. "0058000A"
    // gives 0x0058000A.
    const uint32_t d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * 16 + d;
  }
  return value;
}

// Length of the valid UTF-8 sequence at the start of `s`, 0 when none.
size_t Utf8SequenceLength(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    // Continuation bytes 0x80..0xBF, the overlong leads 0xC0 and 0xC1, and 0xF5..0xFF start no
    // sequence.
    return 0;
  }
  // A sequence cut off by the end of `s` counts as invalid: for the bytes E2 82, n is 3 but only
  // two bytes remain, so the result is 0.
  if (s.size() < n || b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return n;
}

std::string JsonString(std::string_view bytes) {
  return picojson::value(ValidUtf8(bytes)).serialize();
}

void AppendLog(std::string& out, const GetLogs::Row& row) {
  out += "{\"body\":";
  out += JsonString(row.body);
  out += ",\"category\":" + std::to_string(row.category);
  out += ",\"id\":" + std::to_string(row.id);
  out += ",\"localTime\":" + std::to_string(row.localTime);
  out += ",\"utcTime\":" + std::to_string(row.utcTime);
  out += '}';
}

}  // namespace

std::string ValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const size_t n = Utf8SequenceLength(bytes);
    if (n == 0) {
      // Only one byte is skipped per replacement, so a truncated sequence becomes one U+FFFD per
      // byte: E2 82 at the end yields two, while a valid sequence after a bad byte is still kept.
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(1);
    } else {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    }
  }
  return out;
}

GetLogs::Result GetLogs::run(sqlite3* db, const ldx::Database::CancelFlag* cancel,
                             const Condition& condition) {
  if (db == nullptr) throw ldx::Exception(kGetQuery, kQueryNoConnection);
  if (condition.timeFrom && condition.timeTo && *condition.timeFrom > *condition.timeTo) {
    throw ldx::Exception(kGetQuery, kQueryTimeRange);
  }
  if (condition.firstId && condition.lastId && *condition.firstId > *condition.lastId) {
    throw ldx::Exception(kGetQuery, kQueryIdRange);
  }

  const char* timeColumn = condition.utc ? "log_utc" : "log_local_time";
  std::string sql =
      "SELECT id, category, log_utc, log_local_time, body FROM t_kestrelb_log WHERE device_id = ?";
  // Placeholders are appended in the order device, first id, last id, time-from, time-to; the
  // values list below must follow the same order because binding is by position.
  if (condition.firstId) sql += " AND id >= ? ";
  if (condition.lastId) sql += " AND id <= ? ";
  if (condition.timeFrom) sql += std::string(" AND ") + timeColumn + " >= ? ";
  if (condition.timeTo) sql += std::string(" AND ") + timeColumn + " <= ? ";
  sql += " ORDER BY id DESC";
  // Limit 0 adds no LIMIT clause, so every matching row is returned; the number is written into
  // the text rather than bound.
  if (condition.limit != 0) sql += " LIMIT " + std::to_string(condition.limit);  // a checked uint32
  sql += ";";

  // Each value has its own failure sub-code, whichever of them are bound.
  std::vector<std::pair<int64_t, int32_t>> values = {{condition.deviceId, kQueryBindDevice}};
  // Sub-codes count down from kQueryBindDevice by field, not by position: a failed bind of lastId
  // reports -32 even when firstId is absent.
  if (condition.firstId) values.emplace_back(*condition.firstId, kQueryBindDevice - 1);
  if (condition.lastId) values.emplace_back(*condition.lastId, kQueryBindDevice - 2);
  if (condition.timeFrom) values.emplace_back(*condition.timeFrom, kQueryBindDevice - 3);
  if (condition.timeTo) values.emplace_back(*condition.timeTo, kQueryBindDevice - 4);

  Result rows;
  ldx::Database::SelectQuery query;
  query.sql = sql.c_str();
  query.code = kGetQuery;
  query.binder = [&](sqlite3_stmt* stmt) {
    int index = 0;
    for (const auto& [value, subCode] : values) {
      ldx::Database::check(db, sqlite3_bind_int64(stmt, ++index, value), kGetQuery, subCode);
    }
  };
  query.onRow = [&](sqlite3_stmt* stmt) {
    Row& row = rows.emplace_back();
    row.id = static_cast<uint32_t>(sqlite3_column_int64(stmt, 0));
    row.category = sqlite3_column_int(stmt, 1);
    row.utcTime = sqlite3_column_int64(stmt, 2);
    row.localTime = sqlite3_column_int64(stmt, 3);
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 4));
    // A NULL body leaves an empty string; the length comes from sqlite3_column_bytes, read after
    // the text, so zero bytes inside the body are kept.
    if (text != nullptr) row.body.assign(text, static_cast<size_t>(sqlite3_column_bytes(stmt, 4)));
  };
  ldx::Database::ExecSelect(query, db, cancel);
  return rows;
}

std::optional<uint32_t> LogsArgument::serialFromPath(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // "/kestrel/app/logs/0058000a" has four slashes, so five pieces and a serial, while
  // "/kestrel/app/logs" has four pieces and none; "/kestrel/app/logs//" keeps one trailing slash
  // and fails on its empty last piece.
  size_t pieces = 1;
  for (char c : path) pieces += c == '/' ? 1 : 0;
  if (pieces <= 4) return std::nullopt;

  const std::string_view last = path.substr(path.rfind('/') + 1);
  if (last.size() != 8) throw ldx::Exception(kPathSerialLength, 0);
  for (char c : last) {
    if (!IsHexDigit(c)) throw ldx::Exception(kPathSerialNotHex, 0);
  }
  const uint32_t serial = HexValue(last);
  if (serial == 0) throw ldx::Exception(kPathSerialZero, 0);
  return serial;
}

LogsArgument LogsArgument::parse(std::string_view path, std::string_view body) {
  LogsArgument out;
  GetLogs::Condition& c = out.condition;

  ldx::ApiArgument argument;
  argument.parse(body);

  // The path's serial takes precedence; the body's "serial" is read only when the path has none,
  // and getHex there also accepts fewer than eight digits.
  if (const auto serial = serialFromPath(path)) {
    out.serial = *serial;
  } else {
    const int found = argument.getHex("serial", out.serial);
    if (found == ldx::ApiArgument::kHexAbsent)
      ldx::ApiArgument::throwNotFound(kArgSerial, "serial");
    if (found != ldx::ApiArgument::kHexFound) {
      ldx::ApiArgument::throwInvalidValue(kArgSerial, "serial");
    }
  }

  uint32_t value = 0;
  if (argument.getUInt("firstLocaltime", value, kArgFirstLocal)) {
    c.timeFrom = value;
    c.utc = false;
  }
  if (argument.getUInt("lastLocaltime", value, kArgLastLocal)) {
    c.timeTo = value;
    c.utc = false;
  }
  if (!c.utc && c.timeFrom && c.timeTo && *c.timeFrom > *c.timeTo) {
    ldx::ApiArgument::throwInvalidValue(kArgLocalOrder, "firstLocaltime or lastLocaltime");
  }
  // first and last are UTC bounds and fail if a local-time key was read above; their mutual order,
  // like that of from and to, is left to GetLogs::run, which throws kQueryTimeRange or
  // kQueryIdRange.
  if (argument.getUInt("first", value, kArgFirst)) {
    if (!c.utc) ldx::ApiArgument::throwInvalidValue(kArgFirstWithLocal, "first");
    c.timeFrom = value;
  }
  if (argument.getUInt("last", value, kArgLast)) {
    if (!c.utc) ldx::ApiArgument::throwInvalidValue(kArgLastWithLocal, "last");
    c.timeTo = value;
  }
  if (argument.getUInt("from", value, kArgFrom)) c.firstId = value;
  if (argument.getUInt("to", value, kArgTo)) c.lastId = value;
  c.limit = kDefaultLimit;
  if (argument.getUInt("limit", value, kArgLimit)) c.limit = value;
  return out;
}

std::string GetLogsResponse::document(uint32_t serial, uint32_t limit,
                                      const GetLogs::Result& rows) {
  // The query runs with the same limit, so a full page means older rows may follow and its last
  // row is withheld: limit 50 with 50 rows shows 49, limit 1 with one row shows none, limit 0
  // never pages.
  const bool hasNext = limit != 0 && rows.size() == limit;
  const size_t shown = hasNext ? rows.size() - 1 : rows.size();

  std::string out = "{\"status\":200,\"result\":{\"hasNext\":";
  out += hasNext ? "true" : "false";
  out += ",\"logs\":[";
  for (size_t i = 0; i < shown; ++i) {
    if (i != 0) out += ',';
    AppendLog(out, rows[i]);
  }
  char serialText[9];
  std::snprintf(serialText, sizeof serialText, "%08X", serial);
  out += "],\"serial\":\"";
  out += serialText;
  out += "\"}}";
  return out;
}

void GetLogsResponse::write(uint32_t serial, uint32_t limit, const GetLogs::Result& rows) {
  headerLines = {"Content-Encoding: gzip", "Access-Control-Allow-Origin: *",
                 "Access-Control-Allow-Headers: *"};
  body.clear();
  korvex::ogzip_stream gzip(body);
  gzip << document(serial, limit, rows);
  gzip.flush();
  KORVEX_SERIOUS_ASSERT_MSG(!gzip.fail(), "the answer could not be compressed");
}

}  // namespace korvex::logs
