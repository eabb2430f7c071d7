// The SQL scripts that define Lodestar.db3, built into the program from
// UpdateLdDb/sql/ and found by their numbers. The creation job runs the base
// tables and the first master data; each upgrade step runs its own script;
// every one has a check script that counts the master rows it must leave.
//
//   number  file                    use
//   147     base_tables.sql         creation: the version-0 tables, run whole
//   129     master_v3.sql           creation: master data, first form
//   130     check_v3.sql            creation: check 85 / 8 / 16 / 46 / 0
//   131     master_v3.sql           step 0 -> 3 (the same text as 129)
//   132     check_v3.sql            check of step 0 -> 3 (the same as 130)
//   134     master_v4.sql           step 3 -> 4          check 133: 94 / 8 / 16 / 46 / 0
//   136     master_v5.sql           step 4 -> 5          check 137: 96 / 8 / 16 / 46 / 0
//   141     master_v6.sql           step 5 -> 6          check 142: 117 / 8 / 17 / 46 / 0
//   143     upgrade_v7.sql          step 6 -> 7          check 144: 88 / 8 / 17 / 50 / 0
//   146     upgrade_v8.sql          step 7 -> 8          check 145: 97 / 8 / 17 / 50 / 0
//   148     indexes_v8.sql          later indexes of 8   check 149: the indexes exist
//
// The counts are the rows of m_product, m_invalid_data, m_unit_type,
// m_warning_type and m_destination. Immutable data; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace updldb {

inline constexpr int kScriptBaseTables = 147;
inline constexpr int kScriptCreateMaster = 129;
inline constexpr int kScriptCreateCheck = 130;
inline constexpr int kScriptMasterV3 = 131;
inline constexpr int kScriptCheckV3 = 132;
inline constexpr int kScriptMasterV4 = 134;
inline constexpr int kScriptCheckV4 = 133;
inline constexpr int kScriptMasterV5 = 136;
inline constexpr int kScriptCheckV5 = 137;
inline constexpr int kScriptMasterV6 = 141;
inline constexpr int kScriptCheckV6 = 142;
inline constexpr int kScriptUpgradeV7 = 143;
inline constexpr int kScriptCheckV7 = 144;
inline constexpr int kScriptUpgradeV8 = 146;
inline constexpr int kScriptCheckV8 = 145;
inline constexpr int kScriptIndexesV8 = 148;
inline constexpr int kScriptCheckIndexesV8 = 149;

// Copies the script `number` into `*out`, byte for byte. False, with `*out`
// unchanged, when no script has that number or it is empty.
// REQUIRES: out != nullptr.
bool LoadScript(int number, std::string* out);

// The script `number` itself, or std::nullopt when there is none.
// (Defined in the source generated from UpdateLdDb/sql/.)
std::optional<std::string_view> EmbeddedScript(int number);

}  // namespace updldb
