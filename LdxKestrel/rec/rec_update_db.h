// RecUpdateDB: the records of one recorded-data post stored in one
// transaction. It finds the remote unit's device and channel rows, merges
// the post into the newest stored block series (append, gap, property
// change, new chain, nothing new) with a clock-correction window, writes
// t_recdata_index and t_recdata rows, updates the unit's latest state and
// repairs sensor warnings that ended.
//
// Blocks: one t_recdata_index row with one t_recdata row per channel that
// holds records; blocks of a unit chain through prior_index_id. Records are
// stored as posted, back to back; the time-stamped types carry an 8-byte
// time before each value.
//
// Lives for one post on the request's thread; borrows the connection and
// the stop flag, which every statement tests.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LdxKestrel/rec/qsz_file.h"
#include "ldx/core/database.h"
#include "ldx/plugin/db/record_ch.h"

class RecUpdateDB {
 public:
  using QszFile = korvex::file::qsz126::QszFile;
  using Block = std::vector<std::shared_ptr<ldx::Database::RecordCh>>;

  // Outcomes of the merge decision.
  enum Outcome : int {
    kNewChain = 1,
    kContinuesChanged = 2,
    kAppend = 3,
    kGapChanged = 4,
    kGapUnchanged = 5,
    kNothingNew = 6,
  };

  struct RemoteUnitIds {
    uint32_t device_id = 0;
    uint32_t device_property_id = 0;
    std::vector<uint32_t> ch_property_ids;  // index 0 = channel 1
  };
  struct LatestValue {
    int64_t first = 0;
    int64_t last = 0;
    uint32_t raw = 0;
  };

  sqlite3* connection = nullptr;
  const ldx::Database::CancelFlag* cancel = nullptr;
  int64_t startTime = 0;
  int32_t maxCount = 0;        // PluginDatabase-RecdataMaxCount
  int32_t adjustableTime = 0;  // Plugin-AdjustableTime
  std::shared_ptr<QszFile> document;
  std::function<std::u16string(const std::string&)> textOf = [](const std::string&) {
    return std::u16string();
  };
  std::function<void(const std::u16string&)> log = [](const std::u16string&) {};

  // After run: the first channel's records written, and those not written
  // because stored blocks hold them with the same bytes.
  uint32_t storedCount = 0;
  uint32_t heldCount = 0;

  // Throws ldx::Exception 502300-502399, 5025xx, 5026xx and the statements'
  // codes; the transaction is rolled back on any failure.
  void run();

  // --- Steps, public for the tests. ---

  RemoteUnitIds getRemoteUnitIds(uint32_t serial);
  std::vector<LatestValue> update(const RemoteUnitIds& ids, const QszFile& post);
  // A run of posted records that no stored block holds; `changed` when some
  // of them lie at stored times with other values.
  struct FreshRun {
    QszFile document;
    bool changed = false;
  };
  // The post without the records stored blocks of the unit already hold
  // (same time, same bytes; a changed record is new data): the
  // post itself when none is held, else one document per run of records
  // left (time-stamped records go with the last run), none when nothing is
  // left.
  std::vector<FreshRun> freshRuns(uint32_t deviceId, const QszFile& post);
  // The block of `indexId`, one entry per channel row, checked.
  Block readBlock(int32_t indexId);
  Block loadNewestBlock(int32_t newestId, const QszFile& post, int32_t& ownCount);
  int decide(Block& block, const QszFile& post, QszFile& working);
  // Moves the first records (at most `max` a channel) of `from` into `head`.
  static void takeHead(QszFile& from, QszFile& head, int32_t max);
  static std::vector<LatestValue> makeLatestValues(const QszFile& working);

 private:
  std::vector<LatestValue> updateRun(const RemoteUnitIds& ids, const QszFile& post, bool changed);
  int32_t insertBlock(const RemoteUnitIds& ids, QszFile& working, int32_t prior, int32_t reason);
  int32_t insertIndex(const QszFile& head, const RemoteUnitIds& ids);
  void appendToBlock(const RemoteUnitIds& ids, Block& block, int32_t ownCount, QszFile& working,
                     int32_t newestId);
  void joinPriorBlocks(Block& block, const QszFile& working);
  bool channelsDiffer(const Block& block, const QszFile& post) const;
  bool propertiesDiffer(const Block& block, const QszFile& post) const;
  void updateLatestInfo(uint32_t deviceId, const std::vector<LatestValue>& values);
  void repairSensorWarning(uint32_t serial);
};
