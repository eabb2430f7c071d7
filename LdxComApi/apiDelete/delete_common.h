// What the three delete APIs share: reading their paths, running their work
// in one write transaction, and the reply they give on success.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace comapi::delete_api {

// Seconds every delete API may take.
inline constexpr int kTimeoutSeconds = 600;

struct TimeSerial {
  uint32_t time = 0;
  uint32_t serial = 0;
};

// Reads "/<word>/<word>/<time>/<serial>[/]": one leading and one trailing
// "/" are dropped and exactly four segments must remain. The time is
// decimal (a leading 0 does not make it octal), 1 to 4294967295; the serial
// is exactly 8 hexadecimal digits and not 0. Throws ldx::ApiArgumentException
// with sub-code 2 and "'<name>' value is invalid.", with `first_code` for a
// wrong segment count and the next five codes in the order of error_codes.h.
TimeSerial ParseTimeSerialPath(const std::string& path, std::string_view name,
                               int32_t first_code);

// The serial of "/.../<serial>[/]": one trailing "/" dropped, the last
// segment exactly 8 hexadecimal digits, not 0. Throws the 20153x codes.
uint32_t ParseSerialSegment(const std::string& path);

// Runs `work` between BEGIN IMMEDIATE and COMMIT on `db`. Whatever `work`
// throws rolls the whole transaction back before it passes on.
void RunInTransaction(sqlite3* db, const std::function<void()>& work);

// The body of every successful delete.
void WriteSuccess(std::vector<unsigned char>& body);

}  // namespace comapi::delete_api
