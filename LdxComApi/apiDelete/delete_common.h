// What the three delete APIs share: reading their paths, running their work
// in one write transaction, and the reply they give on success.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "LdxComApi/api_run_base.h"
#include "ldx/plugin/db/t_latest_device_info_ch.h"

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
TimeSerial ParseTimeSerialPath(const std::string& path, std::string_view name, int32_t first_code);

// The serial of "/.../<serial>[/]": one trailing "/" dropped, the last
// segment exactly 8 hexadecimal digits, not 0. Throws the 20153x codes.
uint32_t ParseSerialSegment(const std::string& path);

// Runs `work` between BEGIN IMMEDIATE and COMMIT on `db`. Whatever `work`
// throws rolls the whole transaction back before it passes on.
void RunInTransaction(sqlite3* db, const std::function<void()>& work);

// Runs `sql` (no result rows) through Database::Exec with `values` bound in
// order as 64-bit integers; a failed bind throws DatabaseException(code,
// first_sub_code + the value's index).
void ExecBound(sqlite3* db, const char* sql, std::initializer_list<int64_t> values, int32_t code,
               int32_t first_sub_code);

// The body of every successful delete.
void WriteSuccess(std::vector<unsigned char>& body);

// A request that deletes one device's data before a time
// ("/<word>/<word>/<time>/<serial>"): checks its buffers, reads its path,
// and in one transaction finds the device (an unknown serial is device 0,
// which has no rows), deletes, and writes each of the device's latest
// channel rows back with what is left.
class DeleteBeforeTimeApi : public ApiRunBase {
 public:
  int getTimeout() const override;
  void DoRun() final;

 protected:
  // The handler's codes: no header, no body, the first path code, the
  // device lookup and reading the latest channel rows; `name` goes into the
  // path errors' text.
  struct Codes {
    int32_t no_header;
    int32_t no_body;
    int32_t path;
    int32_t device_id;
    int32_t latest_select;
    const char* name;
  };
  explicit DeleteBeforeTimeApi(const Codes& codes) : codes_(codes) {}

  // Deletes what lies before `time`; returns channel -> earliest time left.
  virtual std::map<int64_t, int64_t> deleteBefore(sqlite3* connection, uint32_t device,
                                                  int64_t time) = 0;
  // Writes `row` back: `first` is its channel's earliest time left, or null
  // when the channel has nothing left.
  virtual void writeLatest(sqlite3* connection, uint32_t device,
                           ldx::Database::t_latest_device_info_ch::Row& row,
                           const int64_t* first) = 0;

 private:
  Codes codes_;
};

}  // namespace comapi::delete_api
