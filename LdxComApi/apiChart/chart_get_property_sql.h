// The properties a chart value answer shows: the logger's serial, model,
// names and time difference, and per channel its name, scale expression,
// type and raw limits; for one stored block, or for the channel properties
// of current values. Read-only.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ldx/core/database.h"

namespace comapi::ChartGetPropertySql {

struct Argument {
  sqlite3* connection = nullptr;
  const ldx::Database::CancelFlag* cancel = nullptr;
  int32_t indexId = 0;  // Exec only
};

struct Prop {
  uint32_t serial = 0;
  int32_t devicePropertyId = 0;
  std::map<int32_t, int32_t> chPropertyIds;  // channel number -> t_ch_property.id
};

struct Result {
  uint32_t serial = 0;
  std::string model;
  std::string name;
  std::string groupName;
  int32_t timeDiff = 0;  // seconds
  // Indexed by channel number - 1.
  std::vector<std::string> chNames;
  std::vector<std::string> scaleExprs;  // "" without a scale
  std::vector<int32_t> chTypes;
  std::vector<std::optional<uint32_t>> upperLimits;  // raw, when enabled
  std::vector<std::optional<uint32_t>> lowerLimits;
  uint32_t elapsed_ms = 0;
};

// Properties of the block `indexId`. Throws 202500 to 202525.
void Exec(const Argument& argument, Result& result);
// Properties of current values. Throws 202530 to 202536, 202500 to 202525.
Result run(const Argument& argument, const Prop& prop);

}  // namespace comapi::ChartGetPropertySql
