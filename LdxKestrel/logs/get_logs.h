// The read-back of a base unit's stored device logs (GET under
// "/kestrel/app/logs/"): the JSON argument, the page query on t_kestrelb_log
// (newest first) and the gzip-compressed JSON answer.
//
// Thread-safety: calling thread only; the connection is borrowed per call
// and the cancel flag may be set by another thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ldx/core/database.h"

namespace korvex::logs {

// The path prefix the request factory maps to the read-back.
inline constexpr std::string_view kLogsPathPrefix = "/kestrel/app/logs/";
// Rows read when the argument names no "limit".
inline constexpr uint32_t kDefaultLimit = 50;

struct GetLogs {
  struct Condition {
    uint32_t deviceId = 0;
    uint32_t limit = 0;  // 0: every row
    std::optional<int64_t> timeFrom;
    std::optional<int64_t> timeTo;
    bool utc = true;  // false: the times compare log_local_time
    std::optional<uint32_t> firstId;
    std::optional<uint32_t> lastId;
  };

  struct Row {
    uint32_t id = 0;
    int32_t category = 0;
    int64_t utcTime = 0;
    int64_t localTime = 0;
    std::string body;  // the stored bytes, zero bytes included
  };
  using Result = std::vector<Row>;

  // The device's rows that meet `condition`, newest (highest id) first.
  // Throws ldx::Exception kGetQuery with sub-code kQueryNoConnection,
  // kQueryTimeRange (time-from later than time-to) or kQueryIdRange;
  // DatabaseException kGetQuery -30 .. -34 for a failed bind (device, first
  // id, last id, time-from, time-to); ExecSelect's failures with kGetQuery
  // (sub-code 4: cancelled while reading).
  static Result run(sqlite3* db, const ldx::Database::CancelFlag* cancel,
                    const Condition& condition);
};

// The argument of one read-back request.
struct LogsArgument {
  uint32_t serial = 0;
  GetLogs::Condition condition;  // deviceId is left 0

  // The serial at the end of `path`: one trailing '/' is removed, and with
  // more than four '/'-separated pieces the last one must be eight
  // hexadecimal digits other than 0. Without one: nullopt.
  // Throws ldx::Exception kPathSerialLength, kPathSerialNotHex,
  // kPathSerialZero.
  static std::optional<uint32_t> serialFromPath(std::string_view path);

  // Reads the path's serial, else the body's "serial", and the keys of the
  // body (a JSON object; empty is {}), in this order: firstLocaltime,
  // lastLocaltime, their order, first, last, from, to, limit (50 when
  // absent). Throws the path codes, ApiArgument's parse failures and
  // ApiArgumentException with the codes kArg* naming the key.
  static LogsArgument parse(std::string_view path, std::string_view body);
};

struct GetLogsResponse {
  std::vector<std::string> headerLines;  // the lines this answer adds
  std::vector<unsigned char> body;        // one gzip member

  // The document {"status":200,"result":{"hasNext":..,"logs":[..],
  // "serial":"%08X"}}, members of the inner objects in ascending key order,
  // no blanks. With `limit` not 0 and as many rows as the limit, hasNext is
  // true and the last (oldest) row is left out. Bodies that are not valid
  // UTF-8 are written with U+FFFD in place of each bad byte.
  static std::string document(uint32_t serial, uint32_t limit, const GetLogs::Result& rows);

  // Replaces header and body with the answer of `rows`.
  void write(uint32_t serial, uint32_t limit, const GetLogs::Result& rows);
};

// `bytes` with each byte that starts no valid UTF-8 sequence replaced by
// U+FFFD.
std::string ValidUtf8(std::string_view bytes);

}  // namespace korvex::logs
