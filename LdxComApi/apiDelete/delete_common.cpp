/*
 * Shared machinery for the delete handlers: path parsers that throw an argument error whose code
 * names the failed check, a transaction wrapper, a binder that gives each bound value its own
 * sub-code, and the success body. DeleteBeforeTimeApi::DoRun fixes the order for its subclasses:
 * check buffers, set the header, parse the path, then in one transaction look up the device, call
 * deleteBefore and pass each latest channel row to writeLatest with its channel's earliest
 * remaining time.
 */
#include "LdxComApi/apiDelete/delete_common.h"

#include <charconv>

#include "LdxComApi/apiDelete/error_codes.h"
#include "LdxComApi/api_run_factory.h"
#include "ldx/core/database.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/base/errors.h"
#include "ldx/plugin/db/device_id.h"
#include "ldx/plugin/db/latest_device_info_ch.h"
#include "ldx/plugin/db/statement.h"
#include "platform/utf.h"

namespace comapi::delete_api {
namespace {

[[noreturn]] void Invalid(int32_t code, std::string_view name) {
  throw ldx::ApiArgumentException(code, ldx::kApiArgumentInvalidValue,
                                  u"'" + platform::Utf8ToUtf16(name) + u"' value is invalid.");
}

std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (true) {
    const size_t slash = text.find('/', start);
    // Without a further slash the length is npos, so substr takes the rest; "a//b" yields an empty
    // middle segment, and empty text yields one empty segment.
    segments.push_back(text.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return segments;
    start = slash + 1;
  }
}

std::string_view DropTrailingSlash(std::string_view text) {
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// A decimal number of digits only, within 32 bits.
bool ParseDecimal(std::string_view text, uint32_t& out) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // Digits were checked first, so from_chars fails here only on overflow: "4294967296" is out of
  // range, while "0010" reads as 10.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// Exactly eight hexadecimal digits: 0 on success, else which check failed
// (1 length, 2 digits).
int ParseSerialText(std::string_view text, uint32_t& out) {
  // Length is checked before digits, so "ABC" is a length error while "0000ABCG" stops at G and is
  // a digit error; eight hex digits always fit in 32 bits.
  if (text.size() != 8) return 1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  if (error != std::errc() || end != text.data() + text.size()) return 2;
  return 0;
}

}  // namespace

TimeSerial ParseTimeSerialPath(const std::string& path, std::string_view name, int32_t first_code) {
  std::string_view text(path);
  if (!text.empty() && text.front() == '/') text.remove_prefix(1);
  const std::vector<std::string_view> segments = Split(DropTrailingSlash(text));
  // Only the count of the first two segments matters; their text is not compared.
  // "/api/x/1000/0000ABCD/" gives time 1000 and serial 0xABCD.
  if (segments.size() != 4) Invalid(first_code, name);
  TimeSerial result;
  if (!ParseDecimal(segments[2], result.time)) Invalid(first_code + 1, name);
  if (result.time == 0) Invalid(first_code + 2, name);
  // from_chars accepts no sign and no "0x", so a bad digit anywhere fails.
  switch (ParseSerialText(segments[3], result.serial)) {
    // Invalid never returns, so no case falls through into the next.
    case 1:
      Invalid(first_code + 3, name);
    case 2:
      Invalid(first_code + 4, name);
    default:
      break;
  }
  if (result.serial == 0) Invalid(first_code + 5, name);
  return result;
}

uint32_t ParseSerialSegment(const std::string& path) {
  constexpr std::string_view kName = "serial";
  const std::string_view text = DropTrailingSlash(path);
  // The leading slash is kept, but Split of non-empty text yields at least one segment, so back()
  // exists; "/api/deleteDevice" leaves "deleteDevice" last, a length error.
  if (text.empty()) Invalid(delete_error::kDeviceNoSegment, kName);
  const std::vector<std::string_view> segments = Split(text);
  uint32_t serial = 0;
  switch (ParseSerialText(segments.back(), serial)) {
    case 1:
      Invalid(delete_error::kDeviceSerialLength, kName);
    case 2:
      Invalid(delete_error::kDeviceSerialNotHex, kName);
    default:
      break;
  }
  if (serial == 0) Invalid(delete_error::kDeviceSerialZero, kName);
  return serial;
}

void RunInTransaction(sqlite3* db, const std::function<void()>& work) {
  ldx::Database::Transaction transaction(db);
  try {
    work();
    transaction.Commit();
  } catch (const ldx::Exception&) {
    // Rolled back here so that a failed ROLLBACK is reported; any other
    // exception is rolled back by the guard as it unwinds.
    transaction.Rollback();
    throw;
  }
}

void ExecBound(sqlite3* db, const char* sql, std::initializer_list<int64_t> values, int32_t code,
               int32_t first_sub_code) {
  ldx::Database::Exec(db, nullptr, sql, [&](sqlite3_stmt* stmt) {
    int index = 0;
    for (const int64_t value : values) {
      // Parameters are 1-based while sub-codes start at first_sub_code: binding {device, time}
      // with 20 reports a device failure as 20 and a time failure as 21.
      ldx::Database::check(db, sqlite3_bind_int64(stmt, index + 1, value), code,
                           first_sub_code + index);
      ++index;
    }
  });
}

void WriteSuccess(std::vector<unsigned char>& body) {
  static constexpr std::string_view kOk = R"({"status":200})";
  body.assign(kOk.begin(), kOk.end());
}

int DeleteBeforeTimeApi::getTimeout() const { return kTimeoutSeconds; }

void DeleteBeforeTimeApi::DoRun() {
  namespace db = ldx::Database;
  // Both buffers are checked before the path is read, so a missing buffer is reported even when
  // the path is also bad.
  if (header == nullptr) throw ldx::Exception(codes_.no_header, 0);
  if (body == nullptr) throw ldx::Exception(codes_.no_body, 0);
  *header = kPlainJsonHeader;
  const TimeSerial request =
      ParseTimeSerialPath(ApiRunFactory::getUrlPath(prm.url), codes_.name, codes_.path);

  sqlite3* connection = database();
  RunInTransaction(connection, [&] {
    const uint32_t device =
        db::DeviceID::get(db::Arg{connection, nullptr, codes_.device_id}, request.serial, false);
    // Rows are read after the delete, so writeLatest sees the channels as they now stand; the
    // delete and the row updates commit or roll back together.
    const std::map<int64_t, int64_t> firsts = deleteBefore(connection, device, request.time);
    std::vector<db::t_latest_device_info_ch::Row> rows = db::LatestDeviceInfoCh::select(
        db::LatestDeviceInfoCh::Arg{connection, nullptr, device, 0}, codes_.latest_select);
    for (db::t_latest_device_info_ch::Row& row : rows) {
      // A channel missing from the map has nothing left and gets a null first time.
      const auto first = firsts.find(row.ch.value);
      writeLatest(connection, device, row, first != firsts.end() ? &first->second : nullptr);
    }
  });
  WriteSuccess(*body);
}

}  // namespace comapi::delete_api
