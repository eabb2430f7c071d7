// The newest warning each channel of a set of devices reported itself
// (server-written sensor repairs, status 12, skipped), and the two steps of
// the warning request that use it: keeping the channels a post names, and
// putting back into the stored loggers the warnings a sensor repair cleared.
//
// Thread-safety: calling thread only; the connection is borrowed per call.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LdxKestrel/warn/warn_data.h"
#include "LdxKestrel/warn/warn_data_fix.h"
#include "ldx/core/database.h"

namespace ldx::Database {

struct GetLatestChWarning {
  struct Arg {
    sqlite3* connection = nullptr;
    const CancelFlag* cancel = nullptr;
    int32_t code = 0;
  };
  struct Condition {
    std::vector<uint32_t> deviceIds;
  };
  struct Item {
    uint32_t deviceId = 0;
    uint32_t serial = 0;
    int32_t ch = 0;
    int32_t type = 0;        // t_warning.type
    int32_t status = 0;      // t_warning.status
    std::string name;        // m_warning_type.name (lang "ja")
    uint32_t warningId = 0;  // the t_warning row's own id
  };
  // Keyed by (device id, channel).
  using Result = std::map<std::pair<uint32_t, int32_t>, std::shared_ptr<Item>>;

  // Throws, with arg.code: Exception sub-code 10 without a connection, 20
  // for an empty id list; DatabaseException 100 + position for a failed
  // bind; ExecSelect's failures (default code 1290, sub-code 4 cancelled).
  static Result get(const Arg& arg, const Condition& condition);
};

}  // namespace ldx::Database

namespace korvex::warn {

// Removes the entries whose serial and channel the document does not post.
void KeepPostedChWarnings(ldx::Database::GetLatestChWarning::Result& result,
                          const WarnDataFile& file);

// For each channel of each logger whose stored warning is no occurrence,
// takes the newest device-reported warning when it is an occurrence (status
// 1): its type, name and row id. A changed logger's status character 0 then
// says whether any channel is occurring. Throws ldx::Exception
// kRestoreNullLogger, and kRestoreChNumber (sub-code: the expected number)
// for channels not numbered 1, 2, 3 ...
void RestoreLoggerChWarnings(const Loggers& loggers,
                             const ldx::Database::GetLatestChWarning::Result& result);

}  // namespace korvex::warn
