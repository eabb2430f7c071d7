/*
 * Writes the records of one recorded-data post into the database inside a single transaction. run
 * resolves the unit's ids from the serial, and update splits the post into runs of records not
 * already stored. For each run, updateRun decides against the newest stored block whether to
 * append to it, start a block linked to it with a division reason, or start a new chain.
 * insertBlock and appendToBlock write rows of at most maxCount records and put the rest into
 * further blocks linked with reason 1. The latest values per channel then update the latest-info
 * tables, and sensor warnings are repaired before Commit; storedCount and heldCount restart with
 * each update.
 */
#include "LdxKestrel/rec/rec_update_db.h"

#include <algorithm>

#include "LdxKestrel/moni/model_table.h"
#include "LdxKestrel/moni/moni_data_file.h"
#include "LdxKestrel/rec/recorded_data_check.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/db/device_id.h"
#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/get_newest_recdata_index_id.h"
#include "ldx/plugin/db/get_remote_unit_ids.h"
#include "ldx/plugin/db/held_samples.h"
#include "ldx/plugin/db/latest_device_info.h"
#include "ldx/plugin/db/latest_device_info_ch.h"
#include "ldx/plugin/db/merge_engine.h"
#include "ldx/plugin/db/model_code.h"
#include "ldx/plugin/db/repair_sensor_warning.h"
#include "ldx/plugin/db/statement.h"
#include "ldx/plugin/db/t_recdata.h"
#include "ldx/plugin/db/t_recdata_index.h"
#include "ldx/plugin/db/update_recdata.h"
#include "ldx/plugin/db/update_recdata_index.h"
#include "platform/utf.h"

namespace db = ldx::Database;
using korvex::file::qsz126::QszCh;
using korvex::file::qsz126::QszFile;

namespace {

// Throws ldx::Exception, so a failure after the transaction opens leaves run before Commit.
[[noreturn]] void Fail(int32_t code, int32_t subCode = 0) { throw ldx::Exception(code, subCode); }

// The stored time of a channel's last record: from first time and interval,
// or, for the time-stamped types, from the last record itself.
int64_t LastTime(const QszCh& ch) {
  // A channel without records gives 0.
  if (ch.count == 0) return 0;
  if (ch.interval > 0) {
    // Computed in int64 so interval × count does not wrap. Example: 1000 + 60 × (5 − 1) = 1240.
    return static_cast<int64_t>(ch.unix_time) + static_cast<int64_t>(ch.interval) * (ch.count - 1);
  }
  // With interval 0, the time comes from the last record itself, which is 0 for types not handled
  // there.
  return ch.getLastDataTime();
}

bool IsStoredTimedType(int32_t type) {
  return type == 329 || type == 341 || type == 589 || type == 590;
}

// Keeps the low 16 bits; record ids wrap at 65536 throughout this code.
uint16_t DataNumber(uint32_t dataId) { return static_cast<uint16_t>(dataId & 0xFFFF); }

ldx::MergeEngine::Block Stored(const db::RecordCh& ch) {
  ldx::MergeEngine::Block b;
  b.first = ch.first_data_time;
  b.last = ch.last_data_time;
  b.lastId = static_cast<uint16_t>(ch.last_data_id);
  b.interval = static_cast<uint32_t>(ch.interval);
  b.count = static_cast<uint32_t>(ch.count);
  b.data = ch.record;
  return b;
}

ldx::MergeEngine::Block Posted(const QszCh& ch) {
  ldx::MergeEngine::Block b;
  b.first = ch.unix_time;
  // last is derived from first time, interval and count, not from the records, so for interval 0
  // it equals first.
  b.last = static_cast<int64_t>(ch.unix_time) + static_cast<int64_t>(ch.interval) * (ch.count - 1);
  b.lastId = DataNumber(ch.data_id);
  b.interval = ch.interval;
  b.count = ch.count;
  b.data = ch.data;
  return b;
}

std::string Utf8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

std::string ScaleKey(const db::RecordCh& ch) {
  // An empty slope gives four newlines, the same key propertiesDiffer uses for an empty posted
  // scale expression, so the two compare equal.
  if (ch.scale_slope.empty()) return "\n\n\n\n";
  // Each field is followed by a newline, so the key equals a posted scale_expr that gives slope,
  // intercept, digits and unit each on a line ending in a newline.
  return ch.scale_slope + "\n" + ch.scale_intercept + "\n" +
         std::to_string(ch.scale_significant_digits) + "\n" + ch.scale_significant_unit + "\n";
}

// The records of `count` a channel keeps after its first `n` are taken.
void DropFront(std::vector<uint8_t>& data, size_t bytes) {
  // Removes at most the vector's length, so a byte count past the end empties the vector.
  data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(bytes, data.size())));
}

// Decides a time-stamped channel's result from the result the channels before it agreed on; the
// merge engine is not run for these types.
int TimedMerge(const db::RecordCh& stored, QszCh& posted, int previous) {
  // When the earlier channels had nothing new, this channel's records are dropped too, so the
  // working document ends up without records.
  if (previous == ldx::MergeEngine::kNothingNew) {
    posted.count = 0;
    posted.data.clear();
    return previous;
  }
  // Results other than joined or after-gap pass through unchanged, and decide acts on them.
  if (previous != ldx::MergeEngine::kJoined && previous != ldx::MergeEngine::kAfterGap) {
    return previous;
  }
  const int64_t size = RecordValueSize(stored.type);
  // Joining is accepted only for one posted record of the stored type and record size, strictly
  // later than the stored last time, onto a well-formed stored block whose bytes equal size ×
  // count. Example: size 10 and stored count 3 need 30 stored bytes and 10 posted bytes.
  const bool fits = IsStoredTimedType(stored.type) && stored.count > 0 && stored.interval == 0 &&
                    stored.first_data_time >= 0 &&
                    stored.last_data_time >= stored.first_data_time &&
                    static_cast<int64_t>(stored.record.size()) == size * stored.count &&
                    posted.count == 1 && static_cast<int64_t>(posted.data.size()) == size &&
                    posted.type == stored.type &&
                    static_cast<int64_t>(posted.unix_time) > stored.last_data_time;
  // 6 is a result of its own, which decide maps to a new chain.
  return fits ? previous : 6;
}

}  // namespace

// The inputs are checked before the transaction opens; every step after that runs inside it and is
// committed only if none throws.
void RecUpdateDB::run() {
  if (connection == nullptr) Fail(502300);
  if (startTime == 0) Fail(502301);
  if (!document) Fail(502302);
  db::Transaction transaction(connection);
  // The serial is the first channel's, so a post without channels looks up serial 0.
  const RemoteUnitIds ids = getRemoteUnitIds(document->getSerial());
  const std::vector<LatestValue> values = update(ids, *document);
  updateLatestInfo(ids.device_id, values);
  repairSensorWarning(document->getSerial());
  transaction.Commit();
}

RecUpdateDB::RemoteUnitIds RecUpdateDB::getRemoteUnitIds(uint32_t serial) {
  const uint32_t deviceId = db::DeviceID::get({connection, cancel, 502310}, serial, false);
  // A device id of 0 fails with its own code.
  if (deviceId == 0) Fail(502311);
  Stuff::GetRemoteUnitIDs::Arg arg;
  arg.connection = connection;
  arg.cancel = cancel;
  arg.code = 502310;
  arg.device_ids = {deviceId};
  const auto rows = Stuff::GetRemoteUnitIDs::run(arg);
  if (rows.empty()) Fail(502312);
  RemoteUnitIds ids;
  ids.device_id = rows.front().device_id;
  ids.device_property_id = rows.front().device_property_id;
  // Rows must come in channel order 1, 2, 3 and so on: after the n-th id is pushed, its ch must
  // equal n, so ch_property_ids[k] belongs to channel k + 1. A gap or a duplicate fails.
  for (const auto& row : rows) {
    ids.ch_property_ids.push_back(row.ch_property_id);
    if (static_cast<int32_t>(ids.ch_property_ids.size()) != row.ch) Fail(502313);
  }
  return ids;
}

std::vector<RecUpdateDB::LatestValue> RecUpdateDB::update(const RemoteUnitIds& ids,
                                                          const QszFile& post) {
  // The counters restart here, so they describe only this post.
  storedCount = 0;
  heldCount = 0;
  // A sample, or a post with no records, writes nothing and returns no values, so run updates only
  // the access date.
  if (post.isSampleOrEmpty()) return {};
  std::vector<LatestValue> values;
  for (const FreshRun& run : freshRuns(ids.device_id, post)) {
    const std::vector<LatestValue> own = updateRun(ids, run.document, run.changed);
    // Per channel, the earliest non-zero first time and the latest last time over all runs are
    // kept, and raw follows the run with the latest time. Channels beyond the count of the first
    // non-empty result are ignored.
    if (values.empty()) {
      values = own;
      continue;
    }
    for (size_t k = 0; k < own.size() && k < values.size(); ++k) {
      LatestValue& v = values[k];
      if (own[k].first != 0 && (v.first == 0 || own[k].first < v.first)) v.first = own[k].first;
      if (own[k].last > v.last) {
        v.last = own[k].last;
        v.raw = own[k].raw;
      }
    }
  }
  // What is not written is what the stored blocks hold already: dropped
  // before the merge or trimmed by it as equal to the stored records.
  const uint32_t posted = post.channels.front().count;
  heldCount = posted > storedCount ? posted - storedCount : 0;
  return values;
}

std::vector<RecUpdateDB::FreshRun> RecUpdateDB::freshRuns(uint32_t deviceId,
                                                          const QszFile& post) {
  // The post goes as one run when there is nothing to split: no channels, a time-stamped lead
  // channel, or no lead records.
  if (post.channels.empty()) return {{post}};
  const QszCh& lead = post.channels.front();
  const uint32_t total = lead.count;
  if (lead.interval == 0 || total == 0) return {{post}};
  // Every interval channel of a document carries the same records' times;
  // one that does not is left to the merge to judge.
  for (const QszCh& ch : post.channels) {
    // Example: count 5 with 12 bytes is not accepted, because 12 % 5 is not 0.
    if (ch.interval != 0 && ch.count != 0 &&
        (ch.count != total || ch.data.size() % ch.count != 0)) {
      return {{post}};
    }
  }

  // Within the clock-correction window the stored records carry the
  // series' times, not the posted ones: they are compared on that clock.
  int64_t shift = 0;
  const auto newest = static_cast<int32_t>(
      db::GetNewestRecdataIndexID::Exec({connection, cancel, static_cast<int32_t>(deviceId)}));
  if (newest != 0) {
    const Block block = readBlock(newest);
    // The shift is used only when the newest block has the same channel layout; otherwise records
    // are compared on the posted clock.
    if (!block.empty() && block.size() == post.channels.size() && !channelsDiffer(block, post)) {
      const int s = ldx::MergeEngine::shift(Stored(*block.front()), Posted(lead));
      const int a = adjustableTime;
      // For odd values the window is asymmetric: adjustableTime 5 accepts −2 to 3.
      if (s >= -(a / 2) && s <= a - a / 2) shift = s;
    }
  }

  const db::Arg arg{connection, cancel, 502318};
  const int64_t newestTime = db::NewestRecordTime(arg, deviceId);
  // held starts all true and is ANDed across interval channels, so a record is held only when
  // every interval channel already stores it unchanged; changed is ORed across them.
  std::vector<bool> held(total, true);
  std::vector<bool> changed(total, false);  // some interval channel's record
  std::vector<std::vector<bool>> stampedHeld(post.channels.size());
  bool any = false;
  for (size_t c = 0; c < post.channels.size(); ++c) {
    const QszCh& ch = post.channels[c];
    if (ch.count == 0) continue;
    // The records as a stored block holds them, on the series' clock.
    db::PostedRecords records;
    // records.size is bytes per record; for interval channels the count was checked above to
    // divide the data.
    records.size = ch.data.size() / ch.count;
    records.bytes = ch.data;
    if (ch.interval != 0) {
      for (uint32_t k = 0; k < ch.count; ++k) {
        records.times.push_back(static_cast<int64_t>(ch.unix_time) +
                                static_cast<int64_t>(ch.interval) * k - shift);
      }
    } else {
      // Time-stamped records must start with an 8-byte little-endian time and fill the data
      // exactly; otherwise the post is not split.
      if (records.size < 8 || records.size * ch.count != ch.data.size()) return {{post}};
      for (size_t at = 0; at < ch.data.size(); at += records.size) {
        uint64_t t = 0;
        for (int b = 0; b < 8; ++b) t |= static_cast<uint64_t>(ch.data[at + b]) << (8 * b);
        const int64_t time = static_cast<int64_t>(t) - shift;
        records.times.push_back(time);
        // The shifted time is written back into the copied bytes, so HeldRecords compares them as
        // a stored block holds them.
        for (int b = 0; b < 8; ++b) records.bytes[at + b] = static_cast<uint8_t>(time >> (8 * b));
      }
    }
    const std::vector<db::StoredRecord> stored =
        db::HeldRecords(arg, deviceId, static_cast<int32_t>(c + 1), records, newestTime);
    std::vector<bool> mask;
    // Only kSame marks a record as held; any other result leaves it to be written.
    for (const db::StoredRecord s : stored) mask.push_back(s == db::StoredRecord::kSame);
    for (const bool h : mask) any = any || h;
    if (ch.interval != 0) {
      for (uint32_t k = 0; k < total; ++k) {
        held[k] = held[k] && mask[k];
        changed[k] = changed[k] || stored[k] == db::StoredRecord::kChanged;
      }
    } else {
      stampedHeld[c] = mask;
    }
  }
  // When nothing is held, the post goes whole, flagged as changed when any interval record differs
  // from the one stored at its time.
  if (!any) return {{post, db::AnySet(changed, 0, total)}};

  // Each [begin, end) range from FreshRuns becomes one document holding only those records.
  const auto runs = db::FreshRuns(held);
  std::vector<FreshRun> documents;
  for (size_t r = 0; r < runs.size(); ++r) {
    const auto [begin, end] = runs[r];
    QszFile run = post;
    for (size_t c = 0; c < run.channels.size(); ++c) {
      QszCh& ch = run.channels[c];
      if (ch.count == 0) continue;
      const size_t size = ch.data.size() / ch.count;
      if (ch.interval != 0) {
        // Example: unix_time 1000, interval 60 and begin 2 give 1120.
        ch.unix_time += ch.interval * static_cast<uint32_t>(begin);
        // The posted data_id belongs to the last record, so the run's last id steps back by the
        // records after end. With data_id 100, total 10 and end 7 it is 97; adding 65536 keeps the
        // subtraction from going below zero.
        ch.data_id =
            (DataNumber(ch.data_id) + 65536u - (total - static_cast<uint32_t>(end))) % 65536;
        ch.data = std::vector<uint8_t>(
            post.channels[c].data.begin() + static_cast<std::ptrdiff_t>(begin * size),
            post.channels[c].data.begin() + static_cast<std::ptrdiff_t>(end * size));
        ch.count = static_cast<uint32_t>(end - begin);
        continue;
      }
      // Time-stamped records belong to the last block a post writes.
      std::vector<uint8_t> kept;
      // Only the last run carries time-stamped records, and then only the ones not held.
      if (r + 1 == runs.size()) {
        for (size_t k = 0; k < ch.count; ++k) {
          if (stampedHeld[c][k]) continue;
          kept.insert(kept.end(), ch.data.begin() + static_cast<std::ptrdiff_t>(k * size),
                      ch.data.begin() + static_cast<std::ptrdiff_t>((k + 1) * size));
        }
      }
      ch.count = static_cast<uint32_t>(kept.size() / size);
      ch.data = std::move(kept);
      if (ch.count == 0) {
        ch.unix_time = 0;
        ch.data_id = 0;
      } else {
        // unix_time becomes the first kept record's time, read from its first 8 bytes and cut to
        // 32 bits; data_id stays as posted.
        uint64_t t = 0;
        for (int b = 0; b < 8; ++b) t |= static_cast<uint64_t>(ch.data[b]) << (8 * b);
        ch.unix_time = static_cast<uint32_t>(t);
      }
    }
    // changed covers only this run's range, so one run can append while another starts a chain of
    // its own.
    documents.push_back({std::move(run), db::AnySet(changed, begin, end)});
  }
  return documents;
}

std::vector<RecUpdateDB::LatestValue> RecUpdateDB::updateRun(const RemoteUnitIds& ids,
                                                             const QszFile& post, bool changed) {
  // The newest index is read again for each run, because an earlier run of the same post may have
  // added blocks.
  const auto newest = static_cast<int32_t>(db::GetNewestRecdataIndexID::Exec(
      {connection, cancel, static_cast<int32_t>(ids.device_id)}));
  QszFile working;
  Block block;
  int32_t ownCount = 0;
  int outcome = kNewChain;
  // Records that differ from the stored ones at their times start a chain
  // of their own, as a changed run does in the merge: inside a stored
  // block, where the merge has no place for them, too.
  if (newest != 0 && !changed) block = loadNewestBlock(newest, post, ownCount);
  // An index row without channel rows holds nothing to merge with.
  if (!block.empty()) outcome = decide(block, post, working);
  // A new chain, whether chosen here or by decide, writes the run as posted and discards any
  // shifted working copy.
  if (outcome == kNewChain) working = post;

  // Nothing new leaves a working document without records: no latest values.
  std::vector<LatestValue> values;
  if (outcome != kNothingNew) {
    values = makeLatestValues(working);
    // storedCount grows by the lead count after the merge, so records trimmed as equal to stored
    // ones are not counted.
    if (!working.channels.empty()) storedCount += working.channels.front().count;
  }

  int32_t last = 0;
  switch (outcome) {
    // Reason 0 starts a chain; 4, 2 and 3 link to the newest block for a changed continuation, a
    // changed gap and an unchanged gap; 1 links the overflow blocks of one write.
    case kNewChain: last = insertBlock(ids, working, 0, 0); break;
    case kContinuesChanged: last = insertBlock(ids, working, newest, 4); break;
    case kAppend:
      // appendToBlock writes the remainder itself, so the loop below is skipped.
      appendToBlock(ids, block, ownCount, working, newest);
      return values;
    case kGapChanged: last = insertBlock(ids, working, newest, 2); break;
    case kGapUnchanged: last = insertBlock(ids, working, newest, 3); break;
    case kNothingNew:
      // Nothing new must leave no records in working; anything left fails.
      if (!working.isSampleOrEmpty()) Fail(502316);
      return values;
    default: Fail(502317);
  }
  while (!working.isSampleOrEmpty()) last = insertBlock(ids, working, last, 1);
  return values;
}

RecUpdateDB::Block RecUpdateDB::readBlock(int32_t indexId) {
  Block block;
  db::SelectQuery query;
  query.reuse = true;
  // Returns one row per channel in ch order, joining each record row with its index, device,
  // device property and channel property.
  query.sql =
      "SELECT r.rowid, r.ch, d.serial, p.model, p.name, p.group_name, r.index_id, "
      "r.prior_index_id, r.division_reason_id, i.device_property_id, r.ch_property_id, "
      "r.first_data_time, r.last_data_time, r.last_data_id, r.count, r.record, c.name, "
      "c.interval, c.type, p.sensor_type, p.time_diff, p.std_bias, p.dst_bias, p.timezone, "
      "c.scale_slope, c.scale_intercept, c.scale_significant_digits, c.scale_significant_unit, "
      "c.upper_limit_is_enabled, c.lower_limit_is_enabled, c.upper_limit_raw, c.lower_limit_raw "
      "FROM t_recdata AS r JOIN t_recdata_index AS i ON i.id = r.index_id "
      "JOIN t_device_property AS p ON p.id = i.device_property_id "
      "JOIN t_ch_property AS c ON c.id = r.ch_property_id JOIN t_device AS d ON d.id = i.device_id "
      "WHERE r.index_id = ? ORDER BY r.ch ASC";
  query.code = 1272;
  sqlite3* const conn = connection;
  query.binder = [conn, indexId](sqlite3_stmt* stmt) {
    // A bind failure is raised through db::check with code 1270.
    db::check(conn, sqlite3_bind_int64(stmt, 1, indexId), 1270, 0);
  };
  query.onRow = [&block](sqlite3_stmt* s) {
    auto text = [s](int i) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      // NULL text columns become empty strings.
      return t != nullptr ? std::string(t) : std::string();
    };
    auto ch = std::make_shared<db::RecordCh>();
    ch->rowid = sqlite3_column_int(s, 0);
    ch->ch = sqlite3_column_int(s, 1);
    ch->serial = text(2);
    ch->model = text(3);
    ch->logger_name = text(4);
    ch->group_name = text(5);
    ch->rec_index_id = sqlite3_column_int(s, 6);
    ch->prior_rec_index_id = sqlite3_column_int(s, 7);
    ch->division_reason_id = sqlite3_column_int(s, 8);
    ch->device_property_id = sqlite3_column_int(s, 9);
    ch->ch_property_id = sqlite3_column_int(s, 10);
    ch->first_data_time = sqlite3_column_int64(s, 11);
    ch->last_data_time = sqlite3_column_int64(s, 12);
    ch->last_data_id = sqlite3_column_int(s, 13);
    ch->count = sqlite3_column_int(s, 14);
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(s, 15));
    // A NULL blob gives a null pointer and 0 bytes, which makes an empty record.
    ch->record.assign(bytes, bytes + sqlite3_column_bytes(s, 15));
    ch->name = text(16);
    ch->interval = sqlite3_column_int(s, 17);
    ch->type = sqlite3_column_int(s, 18);
    ch->sensor_type = sqlite3_column_int(s, 19);
    ch->time_diff = sqlite3_column_int(s, 20);
    ch->std_bias = sqlite3_column_int(s, 21);
    ch->dst_bias = sqlite3_column_int(s, 22);
    ch->timezone = text(23);
    ch->scale_slope = text(24);
    ch->scale_intercept = text(25);
    ch->scale_significant_digits = sqlite3_column_int(s, 26);
    ch->scale_significant_unit = text(27);
    ch->upper_limit_is_enabled = sqlite3_column_int(s, 28);
    ch->lower_limit_is_enabled = sqlite3_column_int(s, 29);
    ch->upper_limit_raw = sqlite3_column_int(s, 30);
    ch->lower_limit_raw = sqlite3_column_int(s, 31);
    block.push_back(std::move(ch));
  };
  db::ExecSelect(query, conn, cancel);
  // An index without channel rows gives an empty block, which callers treat as nothing to merge
  // with.
  CheckRecordChannels(block);
  return block;
}

RecUpdateDB::Block RecUpdateDB::loadNewestBlock(int32_t newestId, const QszFile& post,
                                                int32_t& ownCount) {
  Block block = readBlock(newestId);
  if (block.empty()) return block;
  // ownCount is the newest row's own record count, taken before earlier blocks are joined in, so
  // appendToBlock knows how many records belong to that row.
  ownCount = block.front()->count;
  if (post.channels.empty()) return block;
  const int64_t postedFirst = post.channels.front().unix_time;
  int32_t reason = block.front()->division_reason_id;
  // Earlier blocks are joined while the block starts after the posted first time and links back
  // with reason 1 or 4; a negative first time stops the walk.
  while (block.front()->first_data_time >= 0 && block.front()->first_data_time > postedFirst &&
         block.front()->prior_rec_index_id != 0 && (reason == 1 || reason == 4)) {
    const Block prior = readBlock(block.front()->prior_rec_index_id);
    if (prior.empty()) break;
    // The prior block may have fewer channels, but a channel missing from it is allowed only when
    // time-stamped.
    if (block.size() < prior.size()) Fail(502320);
    for (auto& ch : block) {
      // Every channel takes over the prior's link, so the next pass reads the block before that
      // one.
      ch->prior_rec_index_id = prior.front()->prior_rec_index_id;
      const auto match = std::find_if(prior.begin(), prior.end(),
                                      [&ch](const auto& p) { return p->ch == ch->ch; });
      if (match == prior.end()) {
        if (ch->interval != 0) Fail(502325);
        continue;
      }
      const db::RecordCh& p = **match;
      ch->record.insert(ch->record.begin(), p.record.begin(), p.record.end());
      ch->count += p.count;
      ch->first_data_time = p.first_data_time;
      if (ch->interval != 0) {
        if (ch->interval < 1) Fail(502321);
        if (ch->count < 2) Fail(502322);
        // After joining, an interval channel must still be contiguous. Example: first 0, interval
        // 60 and count 4 need last 180.
        if (ch->last_data_time !=
            ch->first_data_time + static_cast<int64_t>(ch->interval) * (ch->count - 1)) {
          Fail(502323);
        }
      } else {
        if (ch->count < 2) Fail(502326);
        if (ch->last_data_time < ch->first_data_time) Fail(502327);
      }
    }
    reason = prior.front()->division_reason_id;
    for (auto& ch : block) ch->division_reason_id = reason;
    CheckRecordChannels(block);
  }
  return block;
}

int RecUpdateDB::decide(Block& block, const QszFile& post, QszFile& working) {
  // A different channel layout or model starts a new chain before any merge.
  if (channelsDiffer(block, post)) return kNewChain;
  if (block.empty()) Fail(502610);
  if (post.channels.empty()) Fail(502611);
  if (post.channels.front().count == 0) Fail(502612);
  // A post whose lead channel has no interval fails here unless channelsDiffer already chose a new
  // chain.
  if (post.channels.front().interval == 0) Fail(502613);

  const int shift = ldx::MergeEngine::shift(Stored(*block.front()), Posted(post.channels.front()));
  const int a = adjustableTime;
  // Outside the window the clocks are too far apart to merge, so a new chain starts.
  if (shift < -(a / 2) || shift > a - a / 2) return kNewChain;

  working = post;
  for (QszCh& ch : working.channels) {
    // Every posted time moves onto the stored series' clock: interval channels by their first
    // time, and time-stamped channels also inside each record's leading 8 bytes.
    ch.unix_time = static_cast<uint32_t>(static_cast<int64_t>(ch.unix_time) - shift);
    if (ch.interval != 0 || ch.count == 0) continue;
    const size_t size = static_cast<size_t>(RecordValueSize(ch.type));
    // Records of a type without a known record size keep their times unshifted.
    if (size == 0) continue;
    for (size_t at = 0; at < static_cast<size_t>(ch.count) * size; at += size) {
      if (at + 8 > ch.data.size()) Fail(502616);
      int64_t t = 0;
      for (int b = 0; b < 8; ++b) t |= static_cast<int64_t>(ch.data[at + b]) << (8 * b);
      t -= shift;
      for (int b = 0; b < 8; ++b) ch.data[at + b] = static_cast<uint8_t>(t >> (8 * b));
    }
  }

  joinPriorBlocks(block, working);
  // If the joined chain still starts after the posted first record, the post reaches back before
  // the stored data and starts a new chain.
  if (block.front()->first_data_time > static_cast<int64_t>(working.channels.front().unix_time)) {
    return kNewChain;
  }
  if (block.size() != working.channels.size()) Fail(502620);

  const ldx::MergeEngine engine;
  // common starts as kNotAfter; each later channel must reach the same result as the channel
  // before it.
  int common = ldx::MergeEngine::kNotAfter;
  for (size_t k = 0; k < block.size(); ++k) {
    const db::RecordCh& stored = *block[k];
    QszCh& posted = working.channels[k];
    int result;
    if (IsStoredTimedType(stored.type)) {
      result = TimedMerge(stored, posted, common);
    } else {
      // The engine may rewrite the posted block, trimming records equal to stored ones, and the
      // result is copied back into the working channel.
      ldx::MergeEngine::Block b = Posted(posted);
      result = engine.merge(Stored(stored), b);
      posted.unix_time = static_cast<uint32_t>(b.first);
      posted.data_id = b.lastId;
      posted.interval = b.interval;
      posted.count = b.count;
      posted.data = std::move(b.data);
    }
    // Channels must agree on one result; any disagreement starts a new chain.
    if (k > 0 && result != common) return kNewChain;
    common = result;
  }
  CheckRecordChannels(block);
  switch (common) {
    case ldx::MergeEngine::kJoined:
      // When the records join or follow a gap, changed properties choose the outcomes that start a
      // linked block instead of appending.
      return propertiesDiffer(block, working) ? kContinuesChanged : kAppend;
    case ldx::MergeEngine::kAfterGap:
      return propertiesDiffer(block, working) ? kGapChanged : kGapUnchanged;
    case ldx::MergeEngine::kNothingNew: return kNothingNew;
    case ldx::MergeEngine::kInvalid: Fail(502330);
    case ldx::MergeEngine::kClockMismatch: Fail(502331);
    case ldx::MergeEngine::kOverlapDiffers:
    // 6 comes from TimedMerge when a time-stamped channel cannot be joined.
    case 6: return kNewChain;
    case ldx::MergeEngine::kNotAfter: Fail(502332, 7);
    default: Fail(502333);
  }
}

// Prepends earlier blocks of the chain until the block starts at or before the working first time,
// checking that each pair joins without a gap.
void RecUpdateDB::joinPriorBlocks(Block& block, const QszFile& working) {
  if (block.size() != working.channels.size()) Fail(502340);
  const int64_t first = working.channels.front().unix_time;
  for (;;) {
    const db::RecordCh& head = *block.front();
    const int32_t reason = head.division_reason_id;
    // Stops at the chain start, at reasons 0, 2 and 3 (a new chain or a gap), at a negative first
    // time, or once the block reaches the posted first time.
    if (head.prior_rec_index_id == 0 || reason == 0 || reason == 2 || reason == 3 ||
        head.first_data_time < 0 || head.first_data_time <= first) {
      return;
    }
    const Block prior = readBlock(head.prior_rec_index_id);
    if (prior.size() != block.size()) Fail(502341);
    for (size_t k = 0; k < block.size(); ++k) {
      db::RecordCh& loaded = *block[k];
      const db::RecordCh& p = *prior[k];
      if (p.count < 1) Fail(502344, 255);
      if (loaded.count < 1) Fail(502344, 254);
      if (p.interval != loaded.interval) Fail(502342);
      if (loaded.interval > 0) {
        // Ids must run on: the loaded block's first id, last − count + 1, follows the prior's last
        // id modulo 65536. Example: last id 5 and count 10 give first id 65532, so the prior's
        // last id must be 65531.
        if ((loaded.last_data_id - loaded.count + 1 + 65536 * 2) % 65536 !=
            (p.last_data_id + 1) % 65536) {
          Fail(502343);
        }
        // Times must be contiguous too: the prior's last time plus one interval equals the loaded
        // first time.
        if (p.last_data_time + loaded.interval != loaded.first_data_time) Fail(502344);
      }
      loaded.record.insert(loaded.record.begin(), p.record.begin(), p.record.end());
      loaded.first_data_time = p.first_data_time;
      loaded.count += p.count;
      loaded.prior_rec_index_id = p.prior_rec_index_id;
      loaded.division_reason_id = p.division_reason_id;
    }
  }
}

bool RecUpdateDB::channelsDiffer(const Block& block, const QszFile& post) const {
  const uint32_t family = korvex::ModelCodeFromSerial(post.getSerial());
  // For serial families 97 and 258, the stored model must map to the same model code as the posted
  // one.
  if ((family == 97 || family == 258) && !block.empty()) {
    const int32_t stored =
        ModelTable::findByName(platform::Utf8ToUtf16(block.front()->model)).value_or(0);
    if (stored != post.getModelCode()) return true;
  }
  if (block.size() != post.channels.size()) Fail(502600);
  for (size_t k = 0; k < block.size(); ++k) {
    const QszCh& ch = post.channels[k];
    // Time-stamped types compare as interval 0, whatever interval the post gives them.
    const uint32_t interval = IsStoredTimedType(ch.type) ? 0 : ch.interval;
    if (block[k]->type != ch.type || static_cast<uint32_t>(block[k]->interval) != interval) {
      return true;
    }
  }
  return false;
}

bool RecUpdateDB::propertiesDiffer(const Block& block, const QszFile& post) const {
  if (block.size() != post.channels.size()) Fail(502604);
  for (size_t k = 0; k < block.size(); ++k) {
    const db::RecordCh& s = *block[k];
    const QszCh& p = post.channels[k];
    // The stored texts are UTF-8, so the posted UTF-16 texts are converted before comparing.
    if (s.logger_name != Utf8(p.name) || s.name != Utf8(p.tag) || s.time_diff != p.time_diff ||
        s.std_bias != p.std_bias || s.dst_bias != p.dst_bias || s.timezone != Utf8(p.time_zone)) {
      return true;
    }
    // A limit differs when its enabled state differs or, when both are set, when the raw values
    // differ.
    if ((s.upper_limit_is_enabled != 0) != p.upper_limit.has_value()) return true;
    if (p.upper_limit && s.upper_limit_raw != *p.upper_limit) return true;
    if ((s.lower_limit_is_enabled != 0) != p.lower_limit.has_value()) return true;
    if (p.lower_limit && s.lower_limit_raw != *p.lower_limit) return true;
    const std::string posted = p.scale_expr.empty() ? "\n\n\n\n" : Utf8(p.scale_expr);
    if (ScaleKey(s) != posted) return true;
  }
  return false;
}

// Splits from into a head of at most max lead records and leaves the rest in from. When max
// reaches the lead count, head gets the whole document and from is emptied.
void RecUpdateDB::takeHead(QszFile& from, QszFile& head, int32_t max) {
  if (max < 0) Fail(502346);
  const uint32_t total = from.channels.empty() ? 0 : from.channels.front().count;
  head = from;
  if (head.channels.size() != from.channels.size()) Fail(502348);
  for (size_t k = 0; k < from.channels.size(); ++k) {
    QszCh& d = from.channels[k];
    QszCh& h = head.channels[k];
    // The test uses the lead channel's total; each interval channel is cut to at most max of its
    // own records.
    if (static_cast<uint32_t>(max) < total) {
      const uint32_t m = std::min(static_cast<uint32_t>(max), d.count);
      if (d.interval > 0 && m > 0) {
        const size_t bytes = static_cast<size_t>(RecordValueSize(d.type)) * m;
        h.count = m;
        h.data.assign(d.data.begin(), d.data.begin() + static_cast<std::ptrdiff_t>(
                                                          std::min(bytes, d.data.size())));
        // The head's last id is counted back from the post's last id by the records left behind.
        // Example: data_id 100, count 10 and m 4 give 94.
        h.data_id = (d.data_id + 65536u * 2 - (d.count - m)) % 65536;
        h.unix_time = d.unix_time;
        // from moves past the taken records, so its first time advances by interval × m.
        d.unix_time = d.unix_time + d.interval * m;
        d.count -= m;
        DropFront(d.data, bytes);
      } else {
        h.count = 0;
        h.data.clear();
        h.unix_time = 0;
        h.data_id = 0;
      }
    } else {
      // from is emptied in every channel, time-stamped ones included, because head already holds
      // everything.
      d.unix_time = 0;
      d.data_id = 0;
      d.count = 0;
      d.data.clear();
    }
  }
}

int32_t RecUpdateDB::insertIndex(const QszFile& head, const RemoteUnitIds& ids) {
  if (head.channels.empty()) Fail(502369);
  // The lead channel's times are used even without records; other channels widen the range only
  // when they hold records.
  int64_t first = head.channels.front().unix_time;
  int64_t last = LastTime(head.channels.front());
  for (size_t k = 1; k < head.channels.size(); ++k) {
    const QszCh& ch = head.channels[k];
    if (ch.count == 0) continue;
    first = std::min<int64_t>(first, ch.unix_time);
    last = std::max(last, LastTime(ch));
  }
  db::t_recdata_index::Row row;
  row.device_id = ids.device_id;
  row.device_property_id = ids.device_property_id;
  row.first_data_time = first;
  row.last_data_time = last;
  row.is_archived = 0;
  row.archived_path = "";
  db::InsertRecdataIndex::Exec(connection, cancel, row);
  // The new index id is the row id of the insert just made on this connection.
  return static_cast<int32_t>(sqlite3_last_insert_rowid(connection));
}

int32_t RecUpdateDB::insertBlock(const RemoteUnitIds& ids, QszFile& working, int32_t prior,
                                 int32_t reason) {
  if (ids.device_id == 0) Fail(502356);
  if (ids.device_property_id == 0) Fail(502357);
  if (working.channels.size() != ids.ch_property_ids.size()) Fail(502358);
  QszFile head;
  // Takes up to maxCount records off working, so callers loop until working is empty.
  takeHead(working, head, maxCount);
  const int32_t id = insertIndex(head, ids);
  for (size_t k = 0; k < head.channels.size(); ++k) {
    const QszCh& ch = head.channels[k];
    if (ids.ch_property_ids[k] == 0) Fail(502359);
    // A channel without records in this block gets no t_recdata row but keeps its channel number.
    if (ch.count == 0) continue;
    db::t_recdata::Row row;
    row.index_id = static_cast<uint32_t>(id);
    row.ch = static_cast<uint32_t>(k + 1);
    row.ch_property_id = ids.ch_property_ids[k];
    row.first_data_time = ch.unix_time;
    row.last_data_time = LastTime(ch);
    row.count = ch.count;
    row.record = ch.data;
    row.last_data_id = DataNumber(ch.data_id);
    row.prior_index_id = static_cast<uint32_t>(prior);
    row.division_reason_id = reason;
    db::InsertRecdata::Exec(connection, cancel, row);
  }
  return id;
}

void RecUpdateDB::appendToBlock(const RemoteUnitIds& ids, Block& block, int32_t ownCount,
                                QszFile& working, int32_t newestId) {
  if (working.channels.empty()) Fail(502360);
  // room is what the newest row can still take: maxCount minus its own count, never below 0.
  // Example: maxCount 1000, ownCount 950 and 80 posted give take 50.
  const int64_t room = std::max<int64_t>(static_cast<int64_t>(maxCount) - ownCount, 0);
  const auto take = static_cast<uint32_t>(
      std::min<int64_t>(room, working.channels.front().count));
  if (take == 0) {
    // A full block stays as stored, and all posted records go to new blocks below.
    block.clear();
  } else {
    // Records of joined earlier blocks stay in those blocks.
    for (auto& ch : block) {
      // Interval channels may have been joined with earlier blocks; their front is cut back to the
      // newest row's own records, so the update rewrites only that row.
      if (ch->interval <= 0 || ch->count <= ownCount) continue;
      const int32_t drop = ch->count - ownCount;
      // Example: count 1500, ownCount 500 and interval 60 drop 1000 records and move first by
      // 60000.
      ch->first_data_time += static_cast<int64_t>(ch->interval) * drop;
      DropFront(ch->record, static_cast<size_t>(RecordValueSize(ch->type)) * drop);
      ch->count = ownCount;
    }
    for (const auto& ch : block) {
      if (ch->interval > 0 && ch->count < ownCount) Fail(502362);
    }
    CheckRecordChannels(block);
    if (block.size() != working.channels.size()) Fail(502364);
    for (size_t k = 0; k < block.size(); ++k) {
      db::RecordCh& ch = *block[k];
      QszCh& d = working.channels[k];
      if (ch.interval <= 0) continue;
      // Moves up to take records into each interval channel, advancing the stored last time and id
      // and the posted first time.
      const uint32_t n = std::min(take, d.count);
      const size_t bytes = static_cast<size_t>(RecordValueSize(ch.type)) * n;
      ch.record.insert(ch.record.end(), d.data.begin(),
                       d.data.begin() + static_cast<std::ptrdiff_t>(std::min(bytes, d.data.size())));
      ch.count += static_cast<int32_t>(n);
      ch.last_data_time += static_cast<int64_t>(ch.interval) * n;
      // Ids wrap at 65536, as in DataNumber.
      ch.last_data_id = static_cast<int32_t>((static_cast<uint32_t>(ch.last_data_id) + n) % 65536);
      d.count -= n;
      d.unix_time += static_cast<uint32_t>(ch.interval) * n;
      DropFront(d.data, bytes);
    }
    // Time-stamped records join the block only when the post ends in it.
    if (working.channels.front().count == 0) {
      for (size_t k = 0; k < block.size(); ++k) {
        db::RecordCh& ch = *block[k];
        QszCh& d = working.channels[k];
        if (ch.interval > 0 || d.count == 0) continue;
        ch.record.insert(ch.record.end(), d.data.begin(), d.data.end());
        ch.count += static_cast<int32_t>(d.count);
        ch.last_data_time = LastTime(d);
        ch.last_data_id = DataNumber(d.data_id);
        d.count = 0;
        d.unix_time = 0;
        d.data.clear();
      }
    }
    CheckRecordChannels(block);
  }

  if (!block.empty()) {
    int64_t last = 0;
    for (const auto& ch : block) {
      // Every channel row must hold records before it is rewritten.
      if (ch->record.empty()) Fail(502367);
      db::UpdateRecdata::Argument arg;
      arg.connection = connection;
      arg.cancel = cancel;
      arg.last_data_time = ch->last_data_time;
      arg.count = ch->count;
      arg.record = &ch->record;
      arg.last_data_id = ch->last_data_id;
      arg.index_id = newestId;
      arg.ch = ch->ch;
      db::UpdateRecdata::Exec(arg);
      last = std::max(last, ch->last_data_time);
    }
    db::UpdateRecdataIndex index;
    index.connection = connection;
    index.cancel = cancel;
    index.id = newestId;
    // The index's last time becomes the latest last time over its channels.
    index.last_data_time = last;
    index.Exec();
    block.clear();
  }
  int32_t lastId = newestId;
  while (!working.isSampleOrEmpty()) lastId = insertBlock(ids, working, lastId, 1);
}

std::vector<RecUpdateDB::LatestValue> RecUpdateDB::makeLatestValues(const QszFile& working) {
  std::vector<LatestValue> values;
  for (const QszCh& ch : working.channels) {
    LatestValue v;
    v.first = ch.unix_time;
    v.last = LastTime(ch);
    const std::vector<uint8_t>& d = ch.data;
    // Reads the last width bytes little-endian, and only when the data is a whole number of
    // records of recordSize; otherwise raw is 0.
    auto read = [&d](size_t recordSize, size_t width) -> uint32_t {
      if (d.empty() || d.size() % recordSize != 0) return 0;
      uint32_t raw = 0;
      for (size_t b = 0; b < width; ++b) raw |= static_cast<uint32_t>(d[d.size() - width + b]) << (8 * b);
      return raw;
    };
    switch (ch.type) {
      // Record size and value width by type: 10 bytes with a 2-byte value, 4 with 4, 12 with 4,
      // and 2 with 2 for every other type.
      case 329: case 341: v.raw = read(10, 2); break;
      case 333: case 334: v.raw = read(4, 4); break;
      case 589: case 590: v.raw = read(12, 4); break;
      default: v.raw = read(2, 2);
    }
    values.push_back(v);
  }
  return values;
}

void RecUpdateDB::updateLatestInfo(uint32_t deviceId, const std::vector<LatestValue>& values) {
  db::t_latest_device_info::Row info;
  info.last_access_date = startTime;
  // The access date is always set; the data date only when some run gave latest values.
  if (!values.empty()) info.last_data_date = startTime;
  db::LatestDeviceInfo::update({connection, cancel, deviceId, 502385}, info);
  if (values.empty()) return;
  const auto rows = db::LatestDeviceInfoCh::select({connection, cancel, deviceId, 0}, 502397);
  if (rows.empty()) Fail(502398);
  // Stored rows are matched to values by position, channel i + 1 to values[i], so both counts must
  // match.
  if (rows.size() != values.size()) Fail(502399);
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& stored = rows[i];
    const LatestValue& v = values[i];
    db::t_latest_device_info_ch::Row changes;
    bool any = false;
    if (stored.has_value.value == 0) {
      changes.has_value = 1;
      any = true;
    }
    // first moves only to an earlier time, with 0 meaning unset; last and raw move together and
    // only forward.
    if (stored.rec_first_data_time.value == 0 || stored.rec_first_data_time.value > v.first) {
      changes.rec_first_data_time = v.first;
      any = true;
    }
    if (v.last > stored.rec_last_data_time.value) {
      changes.rec_last_data_time = v.last;
      changes.rec_data_raw = v.raw;
      any = true;
    }
    // A channel with nothing to change gets no update call.
    if (!any) continue;
    db::LatestDeviceInfoCh::update({connection, cancel, deviceId, static_cast<int32_t>(i + 1)},
                                   changes, 502396);
  }
}

void RecUpdateDB::repairSensorWarning(uint32_t serial) {
  db::RepairSensorWarning repair;
  repair.connection = connection;
  repair.cancel = cancel;
  repair.code = 502400;
  repair.serials = {serial};
  repair.eventTime = startTime;
  repair.valueKind = db::RepairSensorWarning::kRecordedValues;
  repair.textOf = textOf;
  for (const auto& logger : repair.repair()) {
    // Each returned logger must be non-null, and its message is logged.
    if (!logger) Fail(502401);
    log(repair.getMessage(*logger));
  }
}
