/*
 * Stores one uploaded two-channel block of a logger in the database and refreshes the logger's
 * latest state. Run copies the post and splits it into fresh runs, which are the samples not
 * already stored with the same bytes in both channels. For each run, StoreRun either appends to
 * the newest stored block or inserts new blocks, chained by prior index id and division reason and
 * never longer than maxCount_ samples. Decide and MergeChannels choose the action on the stored
 * series' clock. A second transaction then updates the latest device, channel, battery and warning
 * state, and it is skipped when a post with samples stored nothing.
 */
#include "LdxFinchw/c3_run_update_database.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ldx/core/database.h"
#include "ldx/core/exception.h"
#include "ldx/core/format.h"
#include "ldx/plugin/base/code_page.h"
#include "ldx/plugin/db/ch_property.h"
#include "ldx/plugin/db/device_id.h"
#include "ldx/plugin/db/device_property.h"
#include "ldx/plugin/db/error_codes.h"
#include "ldx/plugin/db/get_newest_recdata_index_id.h"
#include "ldx/plugin/db/held_samples.h"
#include "ldx/plugin/db/latest_device_info.h"
#include "ldx/plugin/db/repair_sensor_warning.h"
#include "ldx/plugin/db/select_rows.h"
#include "ldx/plugin/db/statement.h"
#include "ldx/plugin/db/t_battery.h"
#include "ldx/plugin/db/t_ch_property.h"
#include "ldx/plugin/db/t_device_property.h"
#include "ldx/plugin/db/t_latest_device_info.h"
#include "ldx/plugin/db/t_latest_device_info_ch.h"
#include "ldx/plugin/db/t_recdata.h"
#include "ldx/plugin/db/t_recdata_index.h"
#include "ldx/plugin/db/statement_cache.h"

namespace LdxFinchw {
namespace {

namespace D = ldx::Database;
using Block = ldx::MergeEngine::Block;

// Marked noreturn, so a switch case or branch that ends in Fail needs no return value after it.
[[noreturn]] void Fail(int32_t code, int32_t subCode = 0) { throw ldx::Exception(code, subCode); }

std::string Utf8(const std::u16string& text) { return korvex::ToUtf8(text); }

// Hands the result code of a bind to D::check under the caller's error code, with sub code 0.
void Bind(sqlite3* db, int rc, int32_t code) { D::check(db, rc, code, 0); }

int64_t Now() { return NowUtc(); }

// The posted descriptor of channel `c` of `w`.
Block Posted(const C3Data& w, int c) {
  // The samples are copied into the block, so a merge that changes the block leaves `w` untouched.
  Block b;
  b.first = w.recordUnixTime;
  b.last = w.currentUnixTime;
  b.lastId = w.dataId;
  b.interval = static_cast<uint32_t>(w.interval);
  b.count = static_cast<uint32_t>(w.count);
  // Any `c` other than 0 selects channel 2.
  const std::vector<uint8_t>& data = c == 0 ? w.ch1Data : w.ch2Data;
  b.data.assign(data.begin(), data.end());
  return b;
}

std::vector<uint8_t>& ChData(C3Data& w, int c) { return c == 0 ? w.ch1Data : w.ch2Data; }

// The channel's last posted sample (unsigned 16-bit), 0 without samples.
uint32_t LastSample(const C3Data& p, int c) {
  const std::vector<uint8_t>& data = c == 0 ? p.ch1Data : p.ch2Data;
  // Gives 0 both without samples and when the bytes are fewer than two per counted sample, so a
  // short vector is never read past its end.
  if (p.count <= 0 || data.size() < 2 * static_cast<size_t>(p.count)) return 0;
  const size_t at = 2 * static_cast<size_t>(p.count - 1);
  // Little-endian: with count 3 and bytes 4 and 5 equal to 0x34 and 0x12, the result is 0x1234.
  return data[at] | data[at + 1] << 8;
}

// Gives one row per channel of one index id, ordered by channel. ReadRow reads the columns by
// position, so the column list and ReadRow must change together. Column 0 (rowid) is selected but
// not read.
constexpr char kReadBlockSql[] =
    "SELECT r.rowid, r.ch, d.serial, p.model, p.name, p.group_name, r.index_id, "
    "r.prior_index_id, r.division_reason_id, i.device_property_id, r.ch_property_id, "
    "r.first_data_time, r.last_data_time, r.last_data_id, r.count, r.record, c.name, c.interval, "
    "c.type, p.sensor_type, p.time_diff, p.std_bias, p.dst_bias, p.timezone, c.scale_slope, "
    "c.scale_intercept, c.scale_significant_digits, c.scale_significant_unit, "
    "c.upper_limit_is_enabled, c.lower_limit_is_enabled, c.upper_limit_raw, c.lower_limit_raw "
    "FROM t_recdata_index i JOIN t_recdata r ON r.index_id = i.id "
    "JOIN t_device_property p ON p.id = i.device_property_id "
    "JOIN t_ch_property c ON c.id = r.ch_property_id JOIN t_device d ON d.id = i.device_id "
    "WHERE i.id = ? ORDER BY r.ch;";

std::string ColumnText(sqlite3_stmt* stmt, int i) {
  const unsigned char* text = sqlite3_column_text(stmt, i);
  // A NULL column gives an empty string.
  return text != nullptr ? reinterpret_cast<const char*>(text) : std::string();
}

// One row of kReadBlockSql as a one-channel block (in ch[0]).
C3RunUpdateDatabase::StoredBlock ReadRow(sqlite3_stmt* stmt) {
  // Only ch[0] is filled. ReadBlock moves the second row's ch[0] into ch[1], and the block-wide
  // fields come from the first row.
  C3RunUpdateDatabase::StoredBlock s;
  C3RunUpdateDatabase::StoredCh& ch = s.ch[0];
  ch.ch = sqlite3_column_int(stmt, 1);
  s.serial = ColumnText(stmt, 2);
  s.model = ColumnText(stmt, 3);
  s.name = ColumnText(stmt, 4);
  s.groupName = ColumnText(stmt, 5);
  s.indexId = static_cast<uint32_t>(sqlite3_column_int64(stmt, 6));
  s.priorIndexId = static_cast<uint32_t>(sqlite3_column_int64(stmt, 7));
  s.reason = sqlite3_column_int(stmt, 8);
  s.devicePropertyId = static_cast<uint32_t>(sqlite3_column_int64(stmt, 9));
  ch.chPropertyId = static_cast<uint32_t>(sqlite3_column_int64(stmt, 10));
  ch.block.first = sqlite3_column_int64(stmt, 11);
  ch.block.last = sqlite3_column_int64(stmt, 12);
  ch.block.lastId = static_cast<uint16_t>(sqlite3_column_int(stmt, 13));
  ch.block.count = static_cast<uint32_t>(sqlite3_column_int64(stmt, 14));
  const auto* record = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 15));
  ch.block.data.assign(record, record + sqlite3_column_bytes(stmt, 15));
  ch.chName = ColumnText(stmt, 16);
  ch.block.interval = static_cast<uint32_t>(sqlite3_column_int64(stmt, 17));
  ch.chType = sqlite3_column_int(stmt, 18);
  s.sensorType = sqlite3_column_int(stmt, 19);
  s.timeDiff = sqlite3_column_int(stmt, 20);
  s.stdBias = sqlite3_column_int(stmt, 21);
  s.dstBias = sqlite3_column_int(stmt, 22);
  s.timeZone = ColumnText(stmt, 23);
  ch.scaleSlope = ColumnText(stmt, 24);
  ch.scaleIntercept = ColumnText(stmt, 25);
  ch.scaleDigits = sqlite3_column_int(stmt, 26);
  ch.scaleUnit = ColumnText(stmt, 27);
  ch.upperEnabled = sqlite3_column_int(stmt, 28);
  ch.lowerEnabled = sqlite3_column_int(stmt, 29);
  ch.upperRaw = sqlite3_column_int64(stmt, 30);
  ch.lowerRaw = sqlite3_column_int64(stmt, 31);
  return s;
}

bool SameBlockFields(const C3RunUpdateDatabase::StoredBlock& a,
                     const C3RunUpdateDatabase::StoredBlock& b) {
  // Compares only the block-wide fields, which both channel rows of one index id must share. The
  // per-channel fields are checked by IsBlockConsistent.
  return a.serial == b.serial && a.model == b.model && a.name == b.name &&
         a.groupName == b.groupName && a.indexId == b.indexId && a.priorIndexId == b.priorIndexId &&
         a.reason == b.reason && a.devicePropertyId == b.devicePropertyId &&
         a.sensorType == b.sensorType && a.timeDiff == b.timeDiff && a.stdBias == b.stdBias &&
         a.dstBias == b.dstBias && a.timeZone == b.timeZone;
}

// The first `n` samples (2 bytes each) of `data`, removed.
void DropFront(std::vector<uint8_t>& data, size_t n) {
  // Clamped to the vector's size, so dropping more samples than are held empties the vector
  // instead of erasing past its end.
  data.erase(data.begin(),
             data.begin() + static_cast<std::ptrdiff_t>(std::min(2 * n, data.size())));
}

}  // namespace

// The rules every stored block must keep. Channels are numbered 1 then 2. Both channels share
// first, last, lastId, count and interval. Each channel holds two bytes per sample and has
// non-zero property id and type. Scaling is empty, as GetChPropertyID always writes it. Callers
// fail with their own codes when a rule is broken.
bool IsBlockConsistent(const C3RunUpdateDatabase::StoredBlock& s) {
  const Block& a = s.ch[0].block;
  const Block& b = s.ch[1].block;
  if (s.ch[0].ch != 1 || s.ch[1].ch != 2) return false;
  if (a.first != b.first || a.last != b.last || a.lastId != b.lastId || a.count != b.count ||
      a.interval != b.interval) {
    return false;
  }
  for (const auto& ch : s.ch) {
    if (ch.block.data.size() != 2 * static_cast<size_t>(ch.block.count)) return false;
    if (ch.chPropertyId == 0 || ch.chType == 0) return false;
    if (!ch.scaleSlope.empty() || !ch.scaleIntercept.empty() || !ch.scaleUnit.empty() ||
        ch.scaleDigits != 0) {
      return false;
    }
  }
  return true;
}

C3RunUpdateDatabase::C3RunUpdateDatabase(int64_t runTime, int32_t adjustableTime, int32_t maxCount,
                                         TextOf textOf, Log log)
    : runTime_(runTime),
      adjustableTime_(adjustableTime),
      maxCount_(maxCount),
      textOf_(std::move(textOf)),
      log_(std::move(log)) {}

void C3RunUpdateDatabase::Run(sqlite3* db, const C3Data& posted) {
  // db_ is used by every member below, so it must be set before any of them runs.
  db_ = db;
  // The unit table knows no type 14: stored and compared as 13, as the
  // settings store writes it.
  C3Data p = posted;
  if (p.ch1Type == 14) p.ch1Type = 13;
  if (p.ch2Type == 14) p.ch2Type = 13;

  // Both counters are reset on every call, so they describe only this post, including an empty
  // one.
  stored_ = 0;
  held_ = 0;
  // An empty post adds no block: a stored empty block would refuse every
  // later upload of the logger.
  if (p.count > 0) {
    // All runs of the post are written in one transaction, committed only after every StoreRun has
    // returned.
    D::Transaction transaction(db_);
    // The logger is registered here when it is not yet known, so a first upload creates its device
    // row.
    const uint32_t device = GetDeviceID(p.serial, true);
    for (const FreshRun& run : FreshRuns(device, p)) {
      stored_ += StoreRun(device, run.samples, run.changed);
    }
    // For example, a post of 10 samples of which StoreRun wrote 4 leaves held_ at 6.
    transaction.Commit();
    // Whatever was not written, the stored blocks hold with the same bytes.
    held_ = p.count - stored_;
    // A resend of stored samples only tells nothing new about the logger.
    if (stored_ == 0) return;
  }

  // Also reached for a post without samples, which still refreshes the logger's latest state.
  D::Transaction transaction(db_);
  UpdateLatestLoggerInfo(p);
  UpdateLatestLoggerInfoCh(p);
  RepairWarningState(p);
  transaction.Commit();
}

std::vector<C3RunUpdateDatabase::FreshRun> C3RunUpdateDatabase::FreshRuns(uint32_t device,
                                                                          const C3Data& p) {
  // Splits the post into runs of consecutive samples that are not stored with the same bytes in
  // both channels. Each run is marked changed when any of its samples differs from a stored one.
  const auto total = static_cast<size_t>(p.count);
  // A body that contradicts itself is left to the merge to refuse.
  if (p.interval <= 0 || p.ch1Data.size() != 2 * total || p.ch2Data.size() != 2 * total ||
      p.currentUnixTime != p.recordUnixTime + int64_t{p.interval} * (p.count - 1)) {
    return {{p}};
  }
  // Within the clock-correction window the stored samples carry the
  // series' times, not the posted ones: they are compared on that clock.
  int64_t shift = 0;
  if (const uint32_t newest =
          D::GetNewestRecdataIndexID::Exec({db_, nullptr, static_cast<int32_t>(device)})) {
    const StoredBlock s = ReadBlock(newest, 101044);
    const int measured = ldx::MergeEngine::shift(s.ch[0].block, Posted(p, 0));
    // With adjustableTime_ 10 the accepted shift is -5 to 5; with 11 it is -5 to 6.
    const int half = adjustableTime_ / 2;
    if (s.ch[0].chType == p.ch1Type && s.ch[1].chType == p.ch2Type &&
        s.ch[0].block.interval == static_cast<uint32_t>(p.interval) && measured >= -half &&
        measured <= adjustableTime_ - half) {
      shift = measured;
    }
  }
  const D::Arg arg{db_, nullptr, 101049};
  const int64_t newestTime = D::NewestRecordTime(arg, device);
  // A sample starts as held and stays held only when every channel reports it kSame. It is changed
  // when either channel reports kChanged.
  std::vector<bool> held(total, true);
  std::vector<bool> changed(total, false);  // in either channel
  for (int c = 0; c < 2; ++c) {
    D::PostedRecords records;
    records.size = 2;
    records.bytes = c == 0 ? p.ch1Data : p.ch2Data;
    for (size_t k = 0; k < total; ++k) {
      // With recordUnixTime 1000, interval 60 and shift 3, the times looked up are 997, 1057, 1117
      // and so on.
      records.times.push_back(p.recordUnixTime + int64_t{p.interval} * static_cast<int64_t>(k) -
                              shift);
    }
    const std::vector<D::StoredRecord> stored =
        D::HeldRecords(arg, device, c + 1, records, newestTime);
    for (size_t k = 0; k < total; ++k) {
      held[k] = held[k] && stored[k] == D::StoredRecord::kSame;
      changed[k] = changed[k] || stored[k] == D::StoredRecord::kChanged;
    }
  }
  // With no held sample the post is stored whole, as one run.
  if (std::find(held.begin(), held.end(), true) == held.end()) {
    return {{p, D::AnySet(changed, 0, total)}};
  }
  std::vector<FreshRun> runs;
  // Each range is half-open: begin is the first fresh sample and end is one past the last.
  for (const auto& [begin, end] : D::FreshRuns(held)) {
    C3Data run = p;
    run.count = static_cast<int32_t>(end - begin);
    run.recordUnixTime = p.recordUnixTime + int64_t{p.interval} * static_cast<int64_t>(begin);
    run.currentUnixTime = p.recordUnixTime + int64_t{p.interval} * static_cast<int64_t>(end - 1);
    // dataId belongs to the post's last sample, so a run counts back from it. With total 10,
    // dataId 500 and end 7, the run's last id is 497 (wrapping in 16 bits).
    run.dataId = static_cast<uint16_t>(p.dataId - (total - end));
    for (int c = 0; c < 2; ++c) {
      const std::vector<uint8_t>& all = c == 0 ? p.ch1Data : p.ch2Data;
      ChData(run, c).assign(all.begin() + static_cast<std::ptrdiff_t>(2 * begin),
                            all.begin() + static_cast<std::ptrdiff_t>(2 * end));
    }
    runs.push_back({std::move(run), D::AnySet(changed, begin, end)});
  }
  return runs;
}

// Returns the number of samples this run wrote, 0 when the merge found nothing new. The division
// reasons written here are 0 for a chain start, 4 for a changed block, 2 for a changed block after
// a gap, 3 for a block after a gap and 1 for a continuation split off by the size limit.
int32_t C3RunUpdateDatabase::StoreRun(uint32_t device, const C3Data& p, bool changed) {
  const uint32_t newest =
      D::GetNewestRecdataIndexID::Exec({db_, nullptr, static_cast<int32_t>(device)});
  Action action = kNewChain;
  StoredBlock s;
  int32_t ownCount = 0;
  C3Data w;
  // Samples that differ from the stored ones at their times start a chain
  // of their own, as a changed run does in the merge: inside a stored
  // block, where the merge has no place for them, too.
  if (newest != 0 && !changed) {
    s = LoadNewestBlock(newest, p, ownCount);
    action = Decide(s, p, w);
  }
  if (action == kNewChain) w = p;
  // Taken before InsertBlock or AppendToBlock consume `w`.
  const int32_t written = action == kNothing ? 0 : w.count;
  uint32_t last = newest;
  switch (action) {
    case kNewChain:
      last = InsertBlock(w, device, 0, 0);
      break;
    case kNewBlockChanged:
      last = InsertBlock(w, device, newest, 4);
      break;
    case kAppend:
      AppendToBlock(s, ownCount, w);
      break;
    case kAfterGapChanged:
      last = InsertBlock(w, device, newest, 2);
      break;
    case kAfterGap:
      last = InsertBlock(w, device, newest, 3);
      break;
    case kNothing:
      break;
    default:
      Fail(101001);
  }
  while (w.count > 0) last = InsertBlock(w, device, last, 1);
  return written;
}

// Looks up the logger's device id, registering it when asked. Statement failures are rethrown
// unchanged. Three store sub codes of 101020 are mapped to this file's codes, and any other
// exception is rethrown as it is.
uint32_t C3RunUpdateDatabase::GetDeviceID(uint32_t serial, bool registerIfMissing) {
  try {
    return D::DeviceID::get(D::Arg{db_, nullptr, 101020}, serial, registerIfMissing);
  } catch (const ldx::DatabaseException&) {
    throw;  // statement failures keep their codes
  } catch (const ldx::Exception& e) {
    // The store's own codes for the lookup and the registration.
    if (e.code == 101020 && e.subCode == D::kRegisterNoProduct) Fail(101020);
    if (e.code == 101020 && e.subCode == D::kDeviceIdDuplicate) Fail(101010);
    if (e.code == 101020 && e.subCode == D::kDeviceIdRowWithoutId) Fail(101011);
    throw;
  }
}

// Reads both channel rows of one index id and joins them into one block. Any row count other than
// 2 fails with the count as sub code. inconsistentCode is the code used when the rows disagree or
// break IsBlockConsistent.
C3RunUpdateDatabase::StoredBlock C3RunUpdateDatabase::ReadBlock(uint32_t indexId,
                                                                int32_t inconsistentCode) {
  const D::CachedStatement stmt(db_, kReadBlockSql, 101040, 0);
  Bind(db_, sqlite3_bind_int64(stmt.get(), 1, indexId), 101040);
  std::vector<StoredBlock> rows;
  int rc;
  while ((rc = D::detail::StepWhileBusy(stmt.get(), nullptr, 101041)) == SQLITE_ROW) {
    rows.push_back(ReadRow(stmt.get()));
  }
  if (rc != SQLITE_DONE) D::ThrowError(db_, 101041, 0, rc);
  if (rows.size() != 2) Fail(101043, static_cast<int32_t>(rows.size()));
  StoredBlock s = std::move(rows[0]);
  s.ch[1] = std::move(rows[1].ch[0]);
  if (!SameBlockFields(s, rows[1]) || !IsBlockConsistent(s)) Fail(inconsistentCode);
  return s;
}

C3RunUpdateDatabase::StoredBlock C3RunUpdateDatabase::LoadNewestBlock(uint32_t newest,
                                                                      const C3Data& posted,
                                                                      int32_t& ownCount) {
  StoredBlock s = ReadBlock(newest, 101044);
  // ownCount is the size of the newest block alone. FillBlock uses it to drop joined blocks and to
  // size the room left.
  ownCount = static_cast<int32_t>(s.ch[0].block.count);
  uint32_t next = s.priorIndexId;
  // Join earlier blocks of the chain in front while the post starts before.
  while (s.ch[0].block.first > posted.recordUnixTime) {
    // Joining stops at the chain's start, or when the block in front did not continue its
    // predecessor (reasons other than 1 and 4).
    if (next == 0 || (s.reason != 1 && s.reason != 4)) break;
    const StoredBlock b = ReadBlock(next, 101044);
    for (int c = 0; c < 2; ++c) {
      Block& sb = s.ch[c].block;
      const Block& bb = b.ch[c].block;
      sb.data.insert(sb.data.begin(), bb.data.begin(), bb.data.end());
      sb.count += bb.count;
      // For example, a prior block starting at 1000 with 5 samples at interval 60, joined to a
      // newest block starting at 1300 with 3 samples and last 1420, gives first 1000, count 8 and
      // 1000 + 7*60 = 1420.
      sb.first = bb.first;
    }
    s.reason = b.reason;
    next = b.priorIndexId;
    if (!IsBlockConsistent(s)) Fail(101050);
    for (int c = 0; c < 2; ++c) {
      const Block& sb = s.ch[c].block;
      if (sb.count < 2) Fail(c == 0 ? 101051 : 101053);
      if (sb.first + int64_t{sb.count - 1} * sb.interval != sb.last) {
        Fail(c == 0 ? 101052 : 101054);
      }
    }
  }
  return s;
}

// Picks how a run relates to the newest stored block. On every path that continues past the
// tolerance check, `w` holds the post on the stored clock, trimmed by MergeChannels.
C3RunUpdateDatabase::Action C3RunUpdateDatabase::Decide(StoredBlock& s, const C3Data& posted,
                                                        C3Data& w) {
  // A change of a channel type or of the interval cannot continue the series.
  if (s.ch[0].chType != posted.ch1Type || s.ch[1].chType != posted.ch2Type ||
      s.ch[0].block.interval != static_cast<uint32_t>(posted.interval)) {
    return kNewChain;
  }
  const int shift = ldx::MergeEngine::shift(s.ch[0].block, Posted(posted, 0));
  const int half = adjustableTime_ / 2;
  if (shift < -half || shift > adjustableTime_ - half) return kNewChain;
  // Within the tolerance the post is read on the stored series' clock.
  w = posted;
  w.recordUnixTime = posted.recordUnixTime - shift;
  w.currentUnixTime = posted.currentUnixTime - shift;
  // A post that still starts before the joined stored block cannot be merged into it.
  if (s.ch[0].block.first > w.recordUnixTime) return kNewChain;
  const int merged = MergeChannels(s, w);
  switch (merged) {
    case ldx::MergeEngine::kJoined:
      // New samples with changed logger or channel settings begin a new block in the chain (reason
      // 4) instead of extending the stored one.
      return PropertiesDiffer(s, w) ? kNewBlockChanged : kAppend;
    case ldx::MergeEngine::kAfterGap:
      return PropertiesDiffer(s, w) ? kAfterGapChanged : kAfterGap;
    case ldx::MergeEngine::kNothingNew:
      return kNothing;
    case ldx::MergeEngine::kInvalid:
      Fail(101045);
    case ldx::MergeEngine::kClockMismatch:
      Fail(101046);
    case ldx::MergeEngine::kOverlapDiffers:
    // 6 is MergeChannels' result when the two channels merge differently.
    case 6:
      return kNewChain;
    case ldx::MergeEngine::kNotAfter:
      Fail(101047, 7);
    default:
      Fail(101048, merged);
  }
}

// Merges each channel of the stored block with the matching channel of `w`. Both channels must
// give the same result and leave blocks that agree in every field, or each mismatch fails with its
// own code. `w` is then rewritten from the blocks left by the merge, and `s` is checked again
// because the merge received it by reference.
int C3RunUpdateDatabase::MergeChannels(StoredBlock& s, C3Data& w) {
  const ldx::MergeEngine engine;
  Block trimmed[2];
  int result[2];
  for (int c = 0; c < 2; ++c) {
    trimmed[c] = Posted(w, c);
    result[c] = engine.merge(s.ch[c].block, trimmed[c]);
  }
  if (result[0] != result[1]) return 6;
  const Block& a = trimmed[0];
  const Block& b = trimmed[1];
  if (a.first != b.first) Fail(101071);
  if (a.last != b.last) Fail(101072);
  if (a.lastId != b.lastId) Fail(101073);
  if (a.interval != b.interval) Fail(101074);
  if (a.count != b.count) Fail(101075);
  if (a.data.size() != b.data.size()) Fail(101076);
  if (a.data.size() != 2 * static_cast<size_t>(a.count)) Fail(101077);
  w.recordUnixTime = a.first;
  w.currentUnixTime = a.last;
  w.dataId = a.lastId;
  w.interval = static_cast<int32_t>(a.interval);
  w.count = static_cast<int32_t>(a.count);
  w.ch1Data.assign(a.data.begin(), a.data.end());
  w.ch2Data.assign(b.data.begin(), b.data.end());
  if (!IsBlockConsistent(s)) Fail(101078);
  return result[0];
}

// True when any logger or channel setting in the post differs from the stored block's properties.
bool C3RunUpdateDatabase::PropertiesDiffer(const StoredBlock& s, const C3Data& w) const {
  if (Utf8(w.name) != s.name || Utf8(w.model) != s.model || Utf8(w.groupName) != s.groupName) {
    return true;
  }
  if (Utf8(w.ch1Name) != s.ch[0].chName || Utf8(w.ch2Name) != s.ch[1].chName) return true;
  // Offsets are stored in minutes and posted in seconds: a stored 540 matches a posted 32400.
  if (int64_t{s.timeDiff} * 60 != w.timeDiff || int64_t{s.stdBias} * 60 != w.stdBias ||
      int64_t{s.dstBias} * 60 != w.dstBias) {
    return true;
  }
  if (Utf8(w.timeZone) != s.timeZone) return true;
  const struct {
    bool upperEnabled, lowerEnabled;
    uint16_t upper, lower;
  } posted[2] = {
      {w.ch1UpperLimitEnabled, w.ch1LowerLimitEnabled, w.ch1UpperLimit, w.ch1LowerLimit},
      {w.ch2UpperLimitEnabled, w.ch2LowerLimitEnabled, w.ch2UpperLimit, w.ch2LowerLimit},
  };
  for (int c = 0; c < 2; ++c) {
    const StoredCh& stored = s.ch[c];
    // The stored flags are 0 or 1, so the posted bools are compared as 0 or 1.
    if ((posted[c].upperEnabled ? 1 : 0) != stored.upperEnabled ||
        (posted[c].lowerEnabled ? 1 : 0) != stored.lowerEnabled ||
        posted[c].upper != stored.upperRaw || posted[c].lower != stored.lowerRaw) {
      return true;
    }
  }
  return false;
}

// Splits off the first maxCount_ samples as the head and leaves the rest in `w`. When everything
// fits, `w` is emptied, which ends StoreRun's loop.
C3Data C3RunUpdateDatabase::TakeHead(C3Data& w) const {
  if (maxCount_ >= w.count) {
    C3Data head = w;
    w.count = 0;
    w.ch1Data.clear();
    w.ch2Data.clear();
    return head;
  }
  const int32_t m = maxCount_;
  C3Data head = w;
  head.count = m;
  head.currentUnixTime = w.recordUnixTime + int64_t{w.interval} * (m - 1);
  // For example, with maxCount_ 100, count 250, recordUnixTime 0, interval 60 and dataId 1000, the
  // head gets currentUnixTime 5940 and dataId 850. `w` keeps 150 samples from 6000, and its dataId
  // stays that of the last sample.
  head.dataId = static_cast<uint16_t>(w.dataId + m - w.count);
  for (int c = 0; c < 2; ++c) {
    std::vector<uint8_t>& headData = ChData(head, c);
    // Resizing keeps the head's first 2*m bytes, which are the first m samples.
    headData.resize(2 * static_cast<size_t>(m));
    DropFront(ChData(w, c), static_cast<size_t>(m));
  }
  w.count -= m;
  w.recordUnixTime = head.currentUnixTime + w.interval;
  return head;
}

// Writes one index row and two channel rows for the head of `w`, linked to `prior` with `reason`,
// and returns the new index id. The rest stays in `w` for the caller.
uint32_t C3RunUpdateDatabase::InsertBlock(C3Data& w, uint32_t deviceId, uint32_t prior,
                                          int32_t reason) {
  const C3Data head = TakeHead(w);
  const uint32_t deviceProperty = GetDevicePropertyID(head);
  const uint32_t chProperty[2] = {GetChPropertyID(head, 0), GetChPropertyID(head, 1)};

  D::t_recdata_index::Row index;
  index.device_id = deviceId;
  index.device_property_id = deviceProperty;
  index.first_data_time = head.recordUnixTime;
  index.last_data_time = head.currentUnixTime;
  index.is_archived = 0;
  index.archived_path = std::string();
  D::InsertRecdataIndex::Exec(db_, nullptr, index);
  // Read right after the index insert, before the channel inserts change the last row id.
  const auto indexId = static_cast<uint32_t>(sqlite3_last_insert_rowid(db_));

  for (int c = 0; c < 2; ++c) {
    D::t_recdata::Row row;
    row.index_id = indexId;
    row.ch = static_cast<uint32_t>(c + 1);
    row.ch_property_id = chProperty[c];
    row.first_data_time = head.recordUnixTime;
    row.last_data_time = head.currentUnixTime;
    row.count = static_cast<uint32_t>(head.count);
    const std::vector<uint8_t>& data = c == 0 ? head.ch1Data : head.ch2Data;
    row.record = D::Bytes(data.begin(), data.end());
    row.last_data_id = head.dataId;
    row.prior_index_id = prior;
    row.division_reason_id = reason;
    D::InsertRecdata::Exec(db_, nullptr, row);
  }
  (void)GetBatteryID(deviceId, head);
  return indexId;
}

// Offsets are converted from seconds to minutes, truncating: 32430 seconds becomes 540.
uint32_t C3RunUpdateDatabase::GetDevicePropertyID(const C3Data& x) {
  D::t_device_property::Row row;
  row.parent_id = 0;
  row.name = Utf8(x.name);
  row.group_name = Utf8(x.groupName);
  row.model = Utf8(x.model);
  row.sensor_type = 0;
  row.time_diff = x.timeDiff / 60;
  row.std_bias = x.stdBias / 60;
  row.dst_bias = x.dstBias / 60;
  row.timezone = Utf8(x.timeZone);
  return D::DeviceProperty{db_, nullptr, 101091, &row}.get();
}

// Scaling is always written empty, which IsBlockConsistent requires of every stored channel.
uint32_t C3RunUpdateDatabase::GetChPropertyID(const C3Data& x, int ch) {
  if (ch != 0 && ch != 1) Fail(101100);
  D::t_ch_property::Row row;
  row.name = Utf8(ch == 0 ? x.ch1Name : x.ch2Name);
  row.interval = x.interval;
  row.type = ch == 0 ? x.ch1Type : x.ch2Type;
  row.scale_slope = std::string();
  row.scale_intercept = std::string();
  row.scale_significant_digits = 0;
  row.scale_significant_unit = std::string();
  row.upper_limit_is_enabled = (ch == 0 ? x.ch1UpperLimitEnabled : x.ch2UpperLimitEnabled) ? 1 : 0;
  row.lower_limit_is_enabled = (ch == 0 ? x.ch1LowerLimitEnabled : x.ch2LowerLimitEnabled) ? 1 : 0;
  row.upper_limit_raw = ch == 0 ? x.ch1UpperLimit : x.ch2UpperLimit;
  row.lower_limit_raw = ch == 0 ? x.ch1LowerLimit : x.ch2LowerLimit;
  return D::ChProperty::get(D::Arg{db_, nullptr, 101103}, row, true);
}

// Reuses the newest battery row when its value equals the posted one. Otherwise it inserts a row
// dated now, so an unchanged battery does not grow the table.
uint32_t C3RunUpdateDatabase::GetBatteryID(uint32_t deviceId, const C3Data& x) {
  std::vector<D::t_battery::Row> rows;
  D::SelectRows(
      db_, nullptr, "select * from t_battery where device_id = ? order by id desc limit 1;", rows,
      [&](sqlite3_stmt* stmt) { Bind(db_, sqlite3_bind_int64(stmt, 1, deviceId), 6102); });
  if (!rows.empty() && rows[0].battery.value == x.batt) return rows[0].id.value;
  D::t_battery::Row row;
  row.device_id = deviceId;
  row.event_date = Now();
  row.battery_raw = -1;
  row.battery = x.batt;
  row.ext_ps_status = 0;
  row.is_warning_value = 0;
  D::InsertBattery::Exec(db_, nullptr, row);
  return static_cast<uint32_t>(sqlite3_last_insert_rowid(db_));
}

void C3RunUpdateDatabase::AppendToBlock(StoredBlock& s, int32_t ownCount, C3Data& w) {
  FillBlock(s, ownCount, w);
  // FillBlock zeroes the count when the newest block has no room. Nothing is updated then, and all
  // of `w` is left for StoreRun's insertion loop.
  if (s.ch[0].block.count == 0) return;
  for (int c = 0; c < 2; ++c) {
    const Block& b = s.ch[c].block;
    D::ExecCached(db_, nullptr,
            "UPDATE t_recdata SET last_data_time = ?, count = ?, record = ?, last_data_id = ?, "
            "updated_at = strftime('%s', CURRENT_TIMESTAMP)  WHERE t_recdata.index_id = ? AND "
            "ch = ?;",
            [&](sqlite3_stmt* stmt) {
              Bind(db_, sqlite3_bind_int64(stmt, 1, b.last), 101133);
              Bind(db_, sqlite3_bind_int64(stmt, 2, b.count), 101134);
              Bind(db_,
                   sqlite3_bind_blob(stmt, 3, b.data.data(), static_cast<int>(b.data.size()),
                                     SQLITE_TRANSIENT),
                   101135);
              Bind(db_, sqlite3_bind_int(stmt, 4, b.lastId), 101136);
              // s.indexId stays that of the newest block even after joining, so only that block's
              // rows are updated.
              Bind(db_, sqlite3_bind_int64(stmt, 5, s.indexId), 101137);
              Bind(db_, sqlite3_bind_int(stmt, 6, c + 1), 101138);
            });
  }
  D::ExecCached(db_, nullptr,
          "UPDATE t_recdata_index SET last_data_time = ?, updated_at = strftime('%s', "
          "CURRENT_TIMESTAMP)  WHERE t_recdata_index.id = ?;",
          [&](sqlite3_stmt* stmt) {
            Bind(db_, sqlite3_bind_int64(stmt, 1, s.ch[0].block.last), 101143);
            Bind(db_, sqlite3_bind_int64(stmt, 2, s.indexId), 101144);
          });
}

void C3RunUpdateDatabase::FillBlock(StoredBlock& s, int32_t ownCount, C3Data& w) {
  // For example, with maxCount_ 100, ownCount 80 and 50 posted samples, 20 are appended and 30
  // stay in `w`.
  const int32_t room = std::max(maxCount_ - ownCount, 0);
  const int32_t take = std::min(room, w.count);
  if (take == 0) {
    for (StoredCh& ch : s.ch) {
      ch.block.count = 0;
      ch.block.data.clear();
    }
    return;
  }
  const auto joined = static_cast<int32_t>(s.ch[0].block.count);
  if (joined != ownCount) {
    // Blocks joined in front for the decision are not rewritten.
    const int32_t drop = joined - ownCount;
    if (drop <= 0) Fail(101122);
    for (StoredCh& ch : s.ch) {
      DropFront(ch.block.data, static_cast<size_t>(drop));
      ch.block.first += int64_t{drop} * ch.block.interval;
      ch.block.count = static_cast<uint32_t>(ownCount);
    }
    if (!IsBlockConsistent(s)) Fail(101123);
  }
  for (int c = 0; c < 2; ++c) {
    Block& b = s.ch[c].block;
    const std::vector<uint8_t>& posted = ChData(w, c);
    b.count += static_cast<uint32_t>(take);
    // The appended samples follow the stored last sample directly, one interval apart, with ids
    // counting on in 16 bits.
    b.last += int64_t{take} * b.interval;
    b.lastId = static_cast<uint16_t>(b.lastId + take);
    b.data.insert(b.data.end(), posted.begin(), posted.begin() + 2 * take);
  }
  if (!IsBlockConsistent(s)) Fail(101124);
  w.count -= take;
  w.recordUnixTime += int64_t{take} * w.interval;
  DropFront(w.ch1Data, static_cast<size_t>(take));
  DropFront(w.ch2Data, static_cast<size_t>(take));
}

// Creates the logger's latest-info row with defaults on its first upload. Otherwise it only moves
// the battery and the last data date, which is the time of this run, not of the samples.
void C3RunUpdateDatabase::UpdateLatestLoggerInfo(const C3Data& p) {
  const uint32_t device = GetDeviceID(p.serial, true);
  const uint32_t deviceProperty = GetDevicePropertyID(p);
  const uint32_t battery = GetBatteryID(device, p);
  const int64_t now = Now();
  if (!D::LatestDeviceInfo::has({db_, nullptr, device, 101150})) {
    D::t_latest_device_info::Row row;
    row.device_id = device;
    row.device_property_id = deviceProperty;
    row.battery_id = battery;
    row.rssi_id = 0;
    row.location_id = 0;
    row.ex_contact_id = 0;
    row.rec_status = 0;
    row.warning_status = std::string("0000000000000000");
    row.has_warning_setting = 0;
    row.last_data_date = now;
    row.last_settings_date = 0;
    row.settings_id = 0;
    row.last_access_date = now;
    D::InsertLatestDeviceInfo::Exec(db_, nullptr, row);
    return;
  }
  D::ExecCached(db_, nullptr,
          "UPDATE t_latest_device_info SET battery_id = ?, last_data_date = ?, updated_at = "
          "strftime('%s', CURRENT_TIMESTAMP)  WHERE t_latest_device_info.device_id = ?;",
          [&](sqlite3_stmt* stmt) {
            Bind(db_, sqlite3_bind_int64(stmt, 1, battery), 101152);
            Bind(db_, sqlite3_bind_int64(stmt, 2, now), 101153);
            Bind(db_, sqlite3_bind_int64(stmt, 3, device), 101154);
          });
}

void C3RunUpdateDatabase::UpdateLatestLoggerInfoCh(const C3Data& p) {
  const uint32_t device = GetDeviceID(p.serial, true);
  const uint32_t chProperty[2] = {GetChPropertyID(p, 0), GetChPropertyID(p, 1)};
  // Computed from the whole post, so a post that stored nothing still inserts missing channel
  // rows.
  const bool hasSamples = p.count > 0;
  for (int c = 0; c < 2; ++c) {
    // Deleted channel rows count too: they are revived in place.
    std::vector<D::t_latest_device_info_ch::Row> rows;
    D::SelectRows(db_, nullptr,
                  "SELECT device_id, rec_first_data_time, rec_last_data_time "
                  "FROM t_latest_device_info_ch "
                  "WHERE device_id = ? AND ch=?;",
                  rows, [&](sqlite3_stmt* stmt) {
                    Bind(db_, sqlite3_bind_int64(stmt, 1, device), 6083);
                    Bind(db_, sqlite3_bind_int(stmt, 2, c + 1), 6084);
                  });
    // The last posted sample of the channel, 0 without samples.
    const uint32_t raw = LastSample(p, c);
    if (rows.empty()) {
      auto row = D::t_latest_device_info_ch::NewChannel(device, static_cast<uint32_t>(c + 1),
                                                         chProperty[c]);
      if (hasSamples) {
        row.has_value = 1;
        row.rec_first_data_time = p.recordUnixTime;
        row.rec_last_data_time = p.currentUnixTime;
      }
      row.rec_data_raw = raw;
      D::InsertLatestDeviceInfoCh::Exec(db_, nullptr, row);
      continue;
    }
    if (!hasSamples) continue;  // no sample: the recorded values stay as they are
    // A late or gap-filling upload leaves the newest state to the newer
    // samples already stored.
    if (p.currentUnixTime <= rows[0].rec_last_data_time.value) continue;
    // A first time of 0 means the row never held recorded times, so the first time is set as well.
    if (rows[0].rec_first_data_time.value != 0) {
      D::ExecCached(db_, nullptr,
              "UPDATE t_latest_device_info_ch SET ch_property_id = ?, has_value = ?, "
              "rec_last_data_time = ?, rec_data_raw = ?, updated_at = strftime('%s', "
              "CURRENT_TIMESTAMP)  WHERE t_latest_device_info_ch.device_id = ? AND ch = ?;",
              [&](sqlite3_stmt* stmt) {
                Bind(db_, sqlite3_bind_int64(stmt, 1, chProperty[c]), 101162);
                Bind(db_, sqlite3_bind_int(stmt, 2, 1), 101163);
                Bind(db_, sqlite3_bind_int64(stmt, 3, p.currentUnixTime), 101164);
                Bind(db_, sqlite3_bind_int64(stmt, 4, raw), 101165);
                Bind(db_, sqlite3_bind_int64(stmt, 5, device), 101166);
                Bind(db_, sqlite3_bind_int(stmt, 6, c + 1), 101167);
              });
    } else {
      D::ExecCached(db_, nullptr,
              "UPDATE t_latest_device_info_ch SET ch_property_id = ?, has_value = ?, "
              "rec_first_data_time = ?, rec_last_data_time = ?, rec_data_raw = ?, updated_at = "
              "strftime('%s', CURRENT_TIMESTAMP)  WHERE t_latest_device_info_ch.device_id = ? "
              "AND ch = ?;",
              [&](sqlite3_stmt* stmt) {
                Bind(db_, sqlite3_bind_int64(stmt, 1, chProperty[c]), 101172);
                Bind(db_, sqlite3_bind_int(stmt, 2, 1), 101173);
                Bind(db_, sqlite3_bind_int64(stmt, 3, p.recordUnixTime), 101174);
                Bind(db_, sqlite3_bind_int64(stmt, 4, p.currentUnixTime), 101175);
                Bind(db_, sqlite3_bind_int64(stmt, 5, raw), 101176);
                Bind(db_, sqlite3_bind_int64(stmt, 6, device), 101177);
                Bind(db_, sqlite3_bind_int(stmt, 7, c + 1), 101178);
              });
    }
  }
}

// Runs the store's warning repair for this logger's serial at the run time. Each repaired logger's
// message goes to log_ when one is set, and textOf_ is passed on only when set.
void C3RunUpdateDatabase::RepairWarningState(const C3Data& p) {
  D::RepairSensorWarning repair;
  repair.connection = db_;
  repair.cancel = nullptr;
  repair.code = 101190;
  repair.serials = {p.serial};
  repair.eventTime = runTime_;
  repair.valueKind = D::RepairSensorWarning::kRecordedValues;
  if (textOf_) repair.textOf = textOf_;
  for (const auto& logger : repair.repair()) {
    if (log_) log_(repair.getMessage(*logger));
  }
}

}  // namespace LdxFinchw
