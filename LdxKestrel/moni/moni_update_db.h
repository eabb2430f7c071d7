// MoniUpdateDB: one monitoring-data post stored in one transaction. For
// every remote unit of the document it adapts the channel properties to the
// posted records, writes radio-level and battery rows, splits the recorded
// values into samples, links them to the newest stored sample (continuation,
// data-number gap, time gap, time going back), writes them with their
// channel values and updates the unit's latest state; then it repairs the
// sensor warnings of units that report again.
//
// Lives for one post on the request's thread; borrows the connection and the
// stop flag, which every statement tests.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LdxKestrel/moni/moni_data_file.h"
#include "LdxKestrel/moni/remote_unit_check.h"
#include "ldx/core/database.h"
#include "ldx/plugin/db/t_ch_property.h"

// Division reasons of t_current.
enum DivisionReason : int32_t {
  kContinues = 0,
  kNewBlock = 1,      // no stored sample, or at least 1.5 intervals later
  kTimeBack = 2,      // not later than the newest stored sample
  kDataIdGap = 3,     // data numbers that do not follow
};

namespace Stuff {

// The newest stored sample of a device, as a sample with one value per
// channel (chType set, raw in the channel type's width); none without one.
// Throws ldx::Exception 507400 (no connection, or rows that do not belong
// to one sample), DatabaseException 507401/507402 (binds), 9999 (a channel
// type whose raw width is neither 2 nor 4), and the select's failures.
struct GetLatestCurrent {
  static std::optional<MoniCurCurrent> run(sqlite3* db, const ldx::Database::CancelFlag* cancel,
                                           uint32_t deviceId);
};

}  // namespace Stuff

class MoniUpdateDB {
 public:
  struct Arg {
    sqlite3* connection = nullptr;
    const ldx::Database::CancelFlag* cancel = nullptr;
    int64_t startTime = 0;
    uint32_t baseUnitId = 0;
    std::shared_ptr<MoniDataFile> document;
    int32_t recordInterval = 0;  // seconds
    bool headerFlag = false;     // set: no radio-level and battery rows
  };

  explicit MoniUpdateDB(Arg arg) : arg_(std::move(arg)) {}

  std::function<std::u16string(const std::string&)> textOf = [](const std::string&) {
    return std::u16string();
  };
  std::function<void(const std::u16string&)> report = [](const std::u16string&) {};

  // Throws ldx::Exception 506900-506988, 501900, 501901, 502401, the split's
  // and the statements' codes; the transaction is rolled back on any
  // failure.
  void run();

  // What run() did with the posted samples of all units: written, and
  // dropped as held already (a stored sample, or an earlier one of the post,
  // with the same time, data number and values).
  size_t storedSamples() const { return storedCount_; }
  size_t heldSamples() const { return heldCount_; }

  // The t_ch_property rows of `ids`, in the order of the list (an id listed
  // twice gives its row twice). Throws 506970 (empty list), 506971.
  std::vector<ldx::Database::t_ch_property::Row> getChProperty(
      const std::vector<uint32_t>& ids) const;

 private:
  void update(const MoniDataRemoteUnit& unit);
  void repairSensorWarning();

  Arg arg_;
  size_t storedCount_ = 0;
  size_t heldCount_ = 0;
};
