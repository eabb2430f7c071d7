// What a device's stored data already holds. Devices resend what they think
// was lost, sometimes while newer data arrive, sometimes long after; a sample
// is kept once. So before a run of samples, records or log entries is
// written, its store asks which of them a stored row of the same device
// already holds (by channel, time and stored bytes, by data number and time, or by log
// time and entry serial), drops those, and writes what is left as it would
// have written the whole run.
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
#include <utility>
#include <vector>

#include "ldx/plugin/db/statement.h"

namespace ldx {
namespace Database {

// A sample named by its time (UTC seconds) and a number the device gives it
// (a data number, an entry serial).
struct SampleKey {
  int64_t time = 0;
  int64_t number = 0;
};

// The newest record time the stored recorded data of device `deviceId` can
// reach, as its latest-channel rows and its newest block give it (0: none).
// Asked first, so that a post newer than everything stored pays nothing for
// the device's history: records later than this are held by no block.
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
// device's blocks that reach into their times are read. An interval channel's block holds the times first + k x
// interval (k < count); a channel of time-stamped records (interval 0)
// holds the times written in its records.
// Throws, with arg.code: Exception -1 no connection; DatabaseException for a
// failing bind or step (ExecSelect's sub-codes).
std::vector<StoredRecord> HeldRecords(const Arg& arg, uint32_t deviceId, int32_t ch,
                                      const PostedRecords& posted, int64_t newest);

// For each of `samples` (time = the sample's first_data_time, number = its
// data number): whether a stored monitoring sample of `deviceId` has both.
// Throws as HeldRecords.
std::vector<bool> HeldCurrentSamples(const Arg& arg, uint32_t deviceId,
                                     const std::vector<SampleKey>& samples);

// For each of `entries` (time = log time, number = entry serial): whether a
// stored device-log row of `deviceId` has both. Throws as HeldRecords.
std::vector<bool> HeldLogEntries(const Arg& arg, uint32_t deviceId,
                                 const std::vector<SampleKey>& entries);

// The runs [begin, end) of the positions `held` leaves out, in order; one run
// over everything when nothing is held, none when everything is.
std::vector<std::pair<size_t, size_t>> FreshRuns(const std::vector<bool>& held);

// Whether one of the positions [begin, end) of `marks` is set.
bool AnySet(const std::vector<bool>& marks, size_t begin, size_t end);

}  // namespace Database
}  // namespace ldx
