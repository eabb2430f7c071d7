// What a device's stored data already holds. Devices resend what they think
// was lost, sometimes while newer data arrive, sometimes long after; a sample
// is kept once. So before a run of samples, records or log entries is
// written, its store asks which of them a stored row of the same device
// already holds (by channel, time and stored bytes; a monitoring sample or
// log entry only when time, number and content are all the same), drops
// those, and writes what is left as it would have written the whole run.
//
// The answers are only as fresh as the transaction they are read in: a store
// asks inside the write transaction (BEGIN IMMEDIATE) that then writes, so no
// other writer can store the same samples in between.
//
// Thread-safety: the connection's thread; no state between calls.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ldx/plugin/db/statement.h"

namespace ldx {
namespace Database {

// The time of the newest record the stored blocks of device `deviceId` hold:
// the greatest last time of its blocks, whatever order they were stored in
// and whatever its latest-channel rows say (0: none). Asked first, in one
// seek (idx_recdata_index_device_id_last_time), so that a post newer than
// everything stored pays nothing for the device's history: records later
// than this are held by no block.
// Throws as HeldRecords.
int64_t NewestRecordTime(const Arg& arg, uint32_t deviceId);

// The records of one posted channel as a stored block holds them: `size`
// bytes each, back to back (a time-stamped record with its 8-byte time,
// on the stored series' clock, before its value).
struct PostedRecords {
  std::vector<int64_t> times;  // one per record, UTC seconds
  std::vector<uint8_t> bytes;
  size_t size = 0;
};

// What the stored blocks hold at a posted record's time.
enum class StoredRecord : uint8_t {
  kNone,     // no record of the channel at that time
  kSame,     // one with the same bytes: the posted record is held
  kChanged,  // only records with other bytes: the posted one is new data
};

// For each posted record: what the stored recorded-data blocks of device
// `deviceId` hold for channel `ch` at its time. Records later than `newest`
// (see NewestRecordTime) are not looked up (kNone); for the others only the
// device's blocks that end at or after the earliest of them are read
// (idx_recdata_index_device_id_last_time), so a resend of the newest records
// costs no more for a long history. An interval channel's block holds the
// times first + k x interval (k < count); a channel of time-stamped records
// (interval 0) holds the times written in its records.
// Throws, with arg.code: Exception -1 no connection; DatabaseException for a
// failing bind or step (ExecSelect's sub-codes).
std::vector<StoredRecord> HeldRecords(const Arg& arg, uint32_t deviceId, int32_t ch,
                                      const PostedRecords& posted, int64_t newest);

// A monitoring sample as t_current and t_current_ch keep it: its
// first_data_time, its data number, and the (channel, time, raw) of each
// channel value it carries, in channel order.
struct CurrentValue {
  int64_t ch = 0;
  int64_t time = 0;
  int64_t raw = 0;
  bool operator==(const CurrentValue&) const = default;
};
struct CurrentSample {
  int64_t time = 0;
  int64_t dataId = 0;
  std::vector<CurrentValue> values;
  bool operator==(const CurrentSample&) const = default;
};

// A device-log entry as t_kestrelb_log keeps what names it: log time (UTC
// seconds), entry serial, category and body bytes.
struct LogEntry {
  int64_t time = 0;
  int64_t serial = 0;
  int64_t category = 0;
  std::string body;
  bool operator==(const LogEntry&) const = default;
};

// For each of `samples`: whether a stored monitoring sample of `deviceId`
// is that very sample (same time, data number and values), or an earlier one
// of `samples` is (a sample is written once). A unit that was reset repeats
// times and data numbers with other values: those are new. Reads only the
// device's rows at the posted times (idx_current_first_time), so a post newer
// than everything stored costs nothing for the history.
// Throws as HeldRecords.
std::vector<bool> HeldCurrentSamples(const Arg& arg, uint32_t deviceId,
                                     const std::vector<CurrentSample>& samples);

// For each of `entries`: whether a stored device-log row of `deviceId` has
// the same log time, serial, category and body, or an earlier one of
// `entries` has. Bodies are compared as the database keeps them once stored:
// its text conversion (to UTF-16 on the databases the updater makes) changes
// bytes that are not UTF-8, so a body is held when it would be stored alike.
// Reads only the device's rows at the posted log times
// (idx_kesb_log_device_id_utc). Throws as HeldRecords.
std::vector<bool> HeldLogEntries(const Arg& arg, uint32_t deviceId,
                                 const std::vector<LogEntry>& entries);

// The runs [begin, end) of the positions `held` leaves out, in order; one run
// over everything when nothing is held, none when everything is.
std::vector<std::pair<size_t, size_t>> FreshRuns(const std::vector<bool>& held);

// Whether one of the positions [begin, end) of `marks` is set.
bool AnySet(const std::vector<bool>& marks, size_t begin, size_t end);

}  // namespace Database
}  // namespace ldx
