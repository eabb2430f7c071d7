// The recorded-data store of a network logger: one posted C3 block joined to
// the logger's chain of recorded-data blocks (appended to the newest block,
// a new block after it, or a new chain), in the block layout the base units
// use, then the latest state and the sensor-warning repair.
//
// Two transactions: the blocks are committed first, the latest state second,
// so a failure of the second keeps the blocks. Statements get no cancel flag.
// One object per upload, on the request's thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "LdxFinchw/c3_data.h"
#include "ldx/plugin/db/merge_engine.h"

namespace LdxFinchw {

class C3RunUpdateDatabase {
 public:
  using TextOf = std::function<std::u16string(const std::string& key)>;
  using Log = std::function<void(const std::u16string& text)>;

  // `maxCount`: samples per block and channel (above 0); `adjustableTime`:
  // the clock tolerance in seconds (0 or more).
  C3RunUpdateDatabase(int64_t runTime, int32_t adjustableTime, int32_t maxCount, TextOf textOf,
                      Log log);

  // Stores `posted`. Throws the ldx::Exception of the failed step after
  // rolling its transaction back. An upload whose samples are all stored
  // already writes nothing; the latest state moves only for samples later
  // than the ones it shows.
  void Run(sqlite3* db, const C3Data& posted);

  // After Run: the samples written, and those not written because stored
  // blocks hold them with the same bytes.
  int32_t Stored() const { return stored_; }
  int32_t Held() const { return held_; }

  // One stored channel of a block, with the properties it was stored under.
  struct StoredCh {
    int32_t ch = 0;
    uint32_t chPropertyId = 0;
    ldx::MergeEngine::Block block;
    std::string chName;
    int32_t chType = 0;
    std::string scaleSlope, scaleIntercept, scaleUnit;
    int32_t scaleDigits = 0;
    int32_t upperEnabled = 0, lowerEnabled = 0;
    int64_t upperRaw = 0, lowerRaw = 0;
  };
  struct StoredBlock {
    uint32_t indexId = 0, priorIndexId = 0, devicePropertyId = 0;
    int32_t reason = 0;
    std::string serial, model, name, groupName, timeZone;
    int32_t sensorType = 0, timeDiff = 0, stdBias = 0, dstBias = 0;  // minutes
    StoredCh ch[2];
  };

 private:
  enum Action { kNewChain = 1, kNewBlockChanged, kAppend, kAfterGapChanged, kAfterGap, kNothing };

  uint32_t GetDeviceID(uint32_t serial, bool registerIfMissing);
  // A run of posted samples that no stored block holds; `changed` when some
  // of them lie at stored times with other values.
  struct FreshRun {
    C3Data samples;
    bool changed = false;
  };
  // The runs of `p`'s samples that no stored block of `device` holds with
  // the same values in both channels.
  std::vector<FreshRun> FreshRuns(uint32_t device, const C3Data& p);
  // Gives the number of samples written.
  int32_t StoreRun(uint32_t device, const C3Data& p, bool changed);
  StoredBlock ReadBlock(uint32_t indexId, int32_t inconsistentCode);
  StoredBlock LoadNewestBlock(uint32_t newest, const C3Data& posted, int32_t& ownCount);
  Action Decide(StoredBlock& s, const C3Data& posted, C3Data& w);
  int MergeChannels(StoredBlock& s, C3Data& w);
  bool PropertiesDiffer(const StoredBlock& s, const C3Data& w) const;
  uint32_t InsertBlock(C3Data& w, uint32_t deviceId, uint32_t prior, int32_t reason);
  C3Data TakeHead(C3Data& w) const;
  uint32_t GetDevicePropertyID(const C3Data& x);
  uint32_t GetChPropertyID(const C3Data& x, int ch);
  uint32_t GetBatteryID(uint32_t deviceId, const C3Data& x);
  void AppendToBlock(StoredBlock& s, int32_t ownCount, C3Data& w);
  void FillBlock(StoredBlock& s, int32_t ownCount, C3Data& w);
  void UpdateLatestLoggerInfo(const C3Data& p);
  void UpdateLatestLoggerInfoCh(const C3Data& p);
  void RepairWarningState(const C3Data& p);

  int64_t runTime_;
  int32_t adjustableTime_;
  int32_t maxCount_;
  TextOf textOf_;
  Log log_;
  sqlite3* db_ = nullptr;
  int32_t stored_ = 0;
  int32_t held_ = 0;
};

// True when the two channels of `s` make one sound block (see the store).
bool IsBlockConsistent(const C3RunUpdateDatabase::StoredBlock& s);

}  // namespace LdxFinchw
