/*
 * Runs the device-information command. DoRun copies the request bytes and takes the host's
 * database handle, then calls runCommand. runCommand cuts the command document out of the raw
 * request with extractCommandText, parses it with CJsonParser and checks "cmd", "conv" and
 * "tempunit". For "devinfo", runDevInfo validates the filters, and queryDevices adds one bound IN
 * clause per filter to kDeviceQuery and collects each row through ReadRow into rows_. DoRun writes
 * the answer with WriteDevInfoAnswer whether or not a step throws, from whatever members were set
 * by then. Parser values keep their JSON quotes, so every comparison is against quoted text.
 */
#include "LdxComApi/api_dev_info.h"

#include <cstdlib>
#include <cstring>
#include <functional>

#include "LdxComApi/error_codes.h"
#include "LdxComApi/json_parser.h"
#include "LdxComApi/ldx_com_api_plugin_object.h"
#include "ldx/plugin/base/errors.h"
#include "ldx/plugin/db/statement.h"
#include "ldx/plugin/options/error_codes.h"

namespace comapi {
namespace {

// The two accepted "conv" values as CJsonParser returns them, quotes included.
constexpr char kAct[] = "\"act\"";
constexpr char kRaw[] = "\"raw\"";

// The select list, in the order ReadRow reads it.
constexpr char kDeviceQuery[] =
    "SELECT d.id AS device_id, d.serial AS serial, d.model_code AS model_code,"
    " d.dest_code AS dest_code, dp.model AS model, dp.group_name AS group_name,"
    " dp.name AS lp_name, dp.sensor_type AS sensor_type, dp.time_diff AS time_diff,"
    " dp.std_bias AS std_bias, dp.dst_bias AS dst_bias,"
    " li.has_warning_setting AS has_warning_setting,"
    " CASE WHEN li.settings_id > 0 THEN 1 ELSE 0 END AS has_pending_setting,"
    " b.battery AS battery, li.last_settings_date AS last_settings_date, lc.ch AS ch,"
    " cp.name AS cp_name, cp.interval AS interval, cp.type AS cp_type,"
    " li.warning_status AS warning_status, IFNULL(w.type, 0) AS warn_type,"
    " lc.rec_first_data_time AS rec_first_data_time,"
    " lc.rec_last_data_time AS rec_last_data_time, lc.has_value AS has_value,"
    " lc.rec_data_raw AS rec_data_raw"
    " FROM t_latest_device_info li"
    " INNER JOIN t_device d ON d.id = li.device_id"
    " INNER JOIN t_latest_device_info_ch lc ON lc.device_id = li.device_id"
    " INNER JOIN t_device_property dp ON dp.id = li.device_property_id"
    " INNER JOIN t_ch_property cp ON cp.id = lc.ch_property_id"
    " INNER JOIN t_battery b ON b.id = li.battery_id"
    " INNER JOIN m_unit_type u ON u.id = cp.type"
    " LEFT OUTER JOIN t_warning w ON w.id = lc.warning_id"
    " WHERE d.is_deleted = 0 AND d.is_logger = 1 AND d.type = 0";

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only ASCII letters change, so "\"ALL\"" and "\"All\"" both compare equal to "\"all\"" in
// queryDevices.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A column as text; NULL reads as "".
const char* Text(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// Decimal text as the C library reads it (blanks, sign, digits; no digits
// give 0), kept to the low 32 bits as the field's width.
int32_t Int(sqlite3_stmt* stmt, int column) {
  // Example: "-1" reads as -1, becomes 4294967295 as uint32_t and -1 again as int32_t;
  // "4294967296" keeps no low bits and gives 0; "12abc" gives 12.
  return static_cast<int32_t>(static_cast<uint32_t>(std::strtoll(Text(stmt, column), nullptr, 10)));
}

// The same reading without narrowing; strtoll saturates text beyond the 64-bit range.
int64_t Int64(sqlite3_stmt* stmt, int column) {
  return static_cast<int64_t>(std::strtoll(Text(stmt, column), nullptr, 10));
}

// k counts up from column 0, so a column added to or moved in kDeviceQuery must be read here at
// the same place, or every later field takes its neighbour's value.
DevInfoRow ReadRow(sqlite3_stmt* stmt) {
  DevInfoRow row;
  int k = 0;
  row.device_id = Int(stmt, k++);
  row.serial = Text(stmt, k++);
  row.model_code = Int(stmt, k++);
  row.dest_code = Int(stmt, k++);
  row.model = Text(stmt, k++);
  row.group = Text(stmt, k++);
  row.name = Text(stmt, k++);
  row.sensor_type = Int(stmt, k++);
  row.time_diff = Int(stmt, k++);
  row.std_bias = Int(stmt, k++);
  row.dst_bias = Int(stmt, k++);
  row.has_warning_setting = Int(stmt, k++);
  row.has_pending_setting = Int(stmt, k++);
  row.battery = Int(stmt, k++);
  row.last_settings_date = Int64(stmt, k++);
  row.ch = Int(stmt, k++);
  row.ch_name = Text(stmt, k++);
  row.interval = Int(stmt, k++);
  row.ch_type = Int(stmt, k++);
  row.warning_status = Text(stmt, k++);
  row.warn_type = Int(stmt, k++);
  row.first_data_time = Int64(stmt, k++);
  row.last_data_time = Int64(stmt, k++);
  row.has_value = Int(stmt, k++);
  row.raw_value = Int(stmt, k++);
  return row;
}

// Every prepare, bind and step failure in queryDevices goes through here under one code, with
// SQLite's result code rc passed along.
[[noreturn]] void ThrowQueryError(sqlite3* db, int rc) {
  ldx::Database::ThrowError(db, error::kDevInfoQuery, 0, rc);
}

}  // namespace

// Each pass finds an opening and a closing quote and then looks for the next comma after the
// closing quote; with no further comma the list ends. Example: "\"a\", \"b\"" gives quotes at 0
// and 2 (item a), a comma at 3, quotes at 5 and 7 (item b), then no comma. Text after the last
// item that has no comma before it is not read.
std::vector<std::string> splitQuoted(std::string_view value) {
  std::vector<std::string> items;
  size_t at = 0;
  while (true) {
    const size_t open = value.find('"', at);
    if (open == std::string_view::npos) break;
    const size_t close = value.find('"', open + 1);
    if (close == std::string_view::npos) break;
    // An empty pair "\"\"" adds no item.
    if (close > open + 1) items.emplace_back(value.substr(open + 1, close - open - 1));
    const size_t comma = value.find(',', close + 1);
    if (comma == std::string_view::npos) break;
    // The next search starts at the comma, so anything between a closing quote and its comma is
    // skipped.
    at = comma;
  }
  return items;
}

std::string_view extractCommandText(std::string_view request) {
  // Bytes after the first NUL are ignored.
  request = request.substr(0, request.find('\0'));
  size_t header_end = request.find("\r\n\r\n");
  // Falls back to a bare LF blank line when no CRLF blank line is found.
  if (header_end == std::string_view::npos) header_end = request.find("\n\n");
  if (header_end == std::string_view::npos) throw ldx::Exception(error::kDevInfoNoHeaderEnd, 0);
  const size_t open = request.find('{', header_end);
  if (open == std::string_view::npos) throw ldx::Exception(error::kDevInfoNoOpeningBrace, 0);
  // The last "}", the first byte never examined.
  size_t close = std::string_view::npos;
  // i runs from size-1 down to 1, so index 0 is never checked.
  for (size_t i = request.size(); i-- > 1;) {
    if (request[i] == '}') {
      close = i;
      break;
    }
  }
  // close < open means the last "}" comes before the first "{" after the header block.
  if (close == std::string_view::npos || close < open) {
    throw ldx::Exception(error::kDevInfoNoClosingBrace, 0);
  }
  return request.substr(open, close - open + 1);
}

void ApiDevInfo::DoRun() {
  KORVEX_SERIOUS_ASSERT(header != nullptr && body != nullptr);
  *header = kPlainJsonHeader;
  // command_ is cleared first so a failed run never answers with a previous command.
  command_.clear();
  try {
    // With no request, request_ keeps its earlier value, which is empty at first, and
    // extractCommandText then throws its no-header-end code.
    if (prm.request != nullptr) request_ = prm.request->bytes();
    KxLodestarPlugin::IDatabase* provider =
        host(ldx::option_error::kNoHostForDatabase)->GetDatabase();
    // database_ may stay null here; queryDevices throws when it is needed.
    database_ = provider != nullptr ? provider->GetHandle() : nullptr;
    runCommand();
    const std::string answer = WriteDevInfoAnswer(0, rows_, conversion_, temp_unit_);
    body->assign(answer.begin(), answer.end());
  } catch (const ldx::Exception& e) {
    // The failure answer uses rows_, conversion_ and temp_unit_ as far as runCommand had set them.
    const std::string answer = WriteDevInfoAnswer(e.code, rows_, conversion_, temp_unit_);
    body->assign(answer.begin(), answer.end());
    // Rethrown only after the body is written, so the answer above is the one that is kept.
    throw ldx::CustomApiResponseException(e);
  }
}

void ApiDevInfo::runCommand() {
  CJsonParser parser;
  const std::string_view text = extractCommandText(request_);
  const int parsed = parser.parse(text.data(), text.size(), "");
  // A result of zero or less is a failure, and its negation becomes the error code.
  if (parsed <= 0) throw ldx::Exception(-parsed, 0);

  command_ = parser.get("cmd");
  // "devinfo" runs before "conv" and "tempunit" are checked below. A bad "conv" is therefore
  // reported with runDevInfo's code for "devinfo" and with kDevInfoBadConversion for "dldata".
  // "dldata" runs only these checks.
  if (command_ == "\"devinfo\"") {
    rows_.clear();
    if (const int32_t result = runDevInfo(parser); result != 0) throw ldx::Exception(result, 0);
  } else if (command_ != "\"dldata\"") {
    // Stored without quotes, unlike the parsed values.
    command_ = "unknown";
    throw ldx::Exception(error::kDevInfoUnknownCommand, 0);
  }

  conversion_ = parser.get("conv");
  if (conversion_ != kAct && conversion_ != kRaw) {
    throw ldx::Exception(error::kDevInfoBadConversion, 0);
  }
  temp_unit_ = parser.get("tempunit");
  if (temp_unit_.empty()) {
    // A missing "tempunit" defaults to Celsius, stored quoted like a parsed value.
    temp_unit_ = "\"C\"";
  } else if (temp_unit_ != "\"C\"" && temp_unit_ != "\"F\"") {
    throw ldx::Exception(error::kDevInfoBadTempUnit, 0);
  }
}

// Reports failures as return codes, which runCommand throws; 0 means the query ran.
int32_t ApiDevInfo::runDevInfo(const CJsonParser& parser) {
  const std::string conversion = parser.get("conv");
  if (conversion != kRaw && conversion != kAct) return error::kDevInfoBadConversionForDevInfo;
  const std::string dev = parser.get("param\"dev");
  const std::string serial = parser.get("param\"serial");
  const std::string group = parser.get("param\"group");
  const std::string name = parser.get("param\"name");
  const std::string warn = parser.get("param\"warn");
  // At least one filter must be given.
  if (dev.empty() && serial.empty() && group.empty() && name.empty() && warn.empty()) {
    return error::kDevInfoNoFilter;
  }
  // A bare 0 means no serial filter. Each quoted item must contain only hex digits. A value with
  // no quoted items passes this check and then matches nothing in queryDevices.
  if (!serial.empty() && serial != "0") {
    for (const std::string& item : splitQuoted(serial)) {
      for (const char c : item) {
        if (!IsHexDigit(c)) return error::kDevInfoBadSerial;
      }
    }
  }
  // When "warn" is present it must be "\"on\"".
  if (!warn.empty() && warn != "\"on\"") return error::kDevInfoBadWarn;
  queryDevices(dev, serial, group, name, warn);
  return 0;
}

void ApiDevInfo::queryDevices(const std::string& dev, const std::string& serial,
                              const std::string& group, const std::string& name,
                              const std::string& warn) {
  if (database_ == nullptr) throw ldx::Exception(ldx::option_error::kNoHostForDatabase, 0);
  std::string sql = kDeviceQuery;
  std::vector<std::string> bound;
  // Each item is bound, never written into the statement; a filter that
  // applies without items matches nothing.
  auto filter = [&](const char* column, const std::string& value) {
    const std::vector<std::string> items = splitQuoted(value);
    if (items.empty()) {
      sql += " AND 0";
      return;
    }
    sql += std::string(" AND ") + column + " IN (";
    for (size_t i = 0; i < items.size(); ++i) sql += i == 0 ? "?" : ", ?";
    sql += ")";
    bound.insert(bound.end(), items.begin(), items.end());
  };
  // A "dev" of all, in any letter case, applies no model filter.
  if (!dev.empty() && Lower(dev) != "\"all\"") filter("dp.model", dev);
  if (!serial.empty() && serial != "0") filter("d.serial", serial);
  if (!group.empty()) filter("dp.group_name", group);
  if (!name.empty()) filter("dp.name", name);
  if (warn == "\"on\"") sql += " AND IFNULL(w.type, 0) IN (7, 9, 11)";
  sql += " ORDER BY d.serial ASC, lc.ch ASC";

  sqlite3_stmt* raw = nullptr;
  // raw is handed to Statement before rc is checked.
  int rc = sqlite3_prepare_v2(database_, sql.c_str(), -1, &raw, nullptr);
  ldx::Database::detail::Statement stmt(raw);
  if (rc != SQLITE_OK) ThrowQueryError(database_, rc);
  for (size_t i = 0; i < bound.size(); ++i) {
    // Placeholders are numbered from 1 in the order the filters appended them; SQLITE_TRANSIENT
    // makes SQLite copy each text.
    rc = sqlite3_bind_text(stmt.get(), static_cast<int>(i + 1), bound[i].data(),
                           static_cast<int>(bound[i].size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) ThrowQueryError(database_, rc);
  }
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) rows_.push_back(ReadRow(stmt.get()));
  if (rc != SQLITE_DONE) ThrowQueryError(database_, rc);
}

}  // namespace comapi
