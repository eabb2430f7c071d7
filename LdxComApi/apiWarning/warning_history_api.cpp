/*
 * Serves the warning-history request. DoRun checks the header and body, parses the serial and
 * bounds with parseArgument, widens the page by one row and resolves the serial to a device id. It
 * then runs WarningHistory's count and get on the same condition, each with its own error code,
 * and checks for abort between steps. ResultJson turns the rows into JSON. PropertyIndex lists
 * each referenced device and channel property once, and each warning points to them by position
 * instead of embedding them.
 */
#include "LdxComApi/apiWarning/warning_history_api.h"

#include <picojson.h>

#include <cctype>
#include <map>

#include "LdxComApi/apiLatest/channel_json.h"
#include "LdxComApi/apiWarning/error_codes.h"
#include "LdxComApi/api_argument.h"
#include "LdxComApi/api_response.h"
#include "LdxComApi/api_run_factory.h"
#include "ldx/plugin/db/device_id.h"
#include "ldx/plugin/db/serial_text.h"

namespace comapi {
namespace {

using namespace warning_error;
using Warning = WarningHistory::Warning;
using DeviceProp = WarningHistory::DeviceProp;
using ChProp = WarningHistory::ChProp;

// picojson stores every number as a double; the 32-bit values written here fit exactly.
template <class Value>
picojson::value Number(Value value) {
  return picojson::value(static_cast<double>(value));
}

// Returns null when the key is absent. A present value must be a whole number from 0 to
// 4294967295, or getUInt throws with `code`.
std::shared_ptr<int64_t> TimeBound(const ApiArgument& argument, const char* key, int32_t code) {
  uint32_t value = 0;
  if (!argument.getUInt(key, value, code)) return nullptr;
  return std::make_shared<int64_t>(value);
}

// Channel values of the history are written as "value_string".
ChartRawdataFormatter Formatter(const ChProp& prop) {
  return ChartRawdataFormatter(
      prop.type, 3,
      ScaleText(prop.scaleSlope, prop.scaleIntercept, prop.significantDigits, prop.scaleUnit));
}

// A null pointer, meaning the limit is disabled, becomes JSON null.
picojson::value Limit(const ChartRawdataFormatter& formatter,
                      const std::shared_ptr<uint32_t>& raw) {
  return raw ? FormattedValueJson(formatter, *raw) : picojson::value();
}

picojson::value DevicePropJson(const DeviceProp& prop) {
  picojson::object object;
  object["deviceName"] = picojson::value(prop.name);
  object["dstBias"] = Number(prop.dstBias);
  object["groupName"] = picojson::value(prop.groupName);
  object["model"] = picojson::value(prop.model);
  object["stdBias"] = Number(prop.stdBias);
  object["timeDiff"] = Number(prop.timeDiff);
  return picojson::value(std::move(object));
}

picojson::value ChPropJson(const ChProp& prop) {
  const ChartRawdataFormatter formatter = Formatter(prop);
  picojson::object object;
  object["lowerLimit"] = Limit(formatter, prop.lowerLimit);
  object["name"] = picojson::value(prop.name);
  object["scaleExpr"] =
      ScaleExprJson(prop.scaleSlope, prop.scaleIntercept, prop.significantDigits, prop.scaleUnit);
  object["type"] = Number(prop.type);
  object["upperLimit"] = Limit(formatter, prop.upperLimit);
  return picojson::value(std::move(object));
}

// The properties the warnings refer to, each listed once in order of first
// use, and where each id landed.
struct PropertyIndex {
  std::vector<std::shared_ptr<DeviceProp>> devices;
  std::vector<std::shared_ptr<ChProp>> channels;
  std::map<uint32_t, size_t> deviceIndex;
  std::map<uint32_t, size_t> chIndex;

  // Walks the warnings in list order, so each property's position is that of its first use. A null
  // warning throws kNullInList.
  explicit PropertyIndex(const std::vector<std::shared_ptr<Warning>>& warnings) {
    for (const auto& warning : warnings) {
      if (!warning) throw ldx::Exception(kNullInList, 0);
      add(warning->devicePropertyId, warning->deviceProperty, devices, deviceIndex,
          kDeviceIndexSize);
      add(warning->chPropertyId, warning->chProperty, channels, chIndex, kChIndexSize);
    }
  }

  template <class Prop>
  static void add(uint32_t id, const std::shared_ptr<Prop>& prop,
                  std::vector<std::shared_ptr<Prop>>& list, std::map<uint32_t, size_t>& index,
                  int32_t size_code) {
    // Id 0 means no property, and an id already seen is skipped, so each id gets exactly one slot.
    // For example, device ids 7, 7, 9 give devices [p7, p9] and deviceIndex {7:0, 9:1}.
    if (id == 0 || index.count(id) != 0) return;
    index[id] = list.size();
    list.push_back(prop);
    // The list and the map grow together; if their sizes ever differ, size_code is thrown.
    if (list.size() != index.size()) throw ldx::Exception(size_code, 0);
  }

  // Id 0 gives null, and an id missing from the index throws `code`, so every index written points
  // into the listed properties.
  static picojson::value At(const std::map<uint32_t, size_t>& index, uint32_t id, int32_t code) {
    if (id == 0) return picojson::value();
    const auto found = index.find(id);
    if (found == index.end()) throw ldx::Exception(code, 0);
    return Number(found->second);
  }
};

picojson::value WarningJson(const Warning& warning, const PropertyIndex& index) {
  picojson::object object;
  const bool battery_type = warning.type == 1 || warning.type == 2;
  // A battery object is written only for types 1 and 2 that carry a reading; every other warning
  // gets null.
  if (battery_type && warning.battery) {
    picojson::object battery;
    battery["rawdata"] = Number(warning.battery->raw);
    battery["value"] = Number(warning.battery->value);
    object["battery"] = picojson::value(std::move(battery));
  } else {
    object["battery"] = picojson::value();
  }
  if (warning.ch == 0) {
    object["ch"] = picojson::value();
  } else {
    // A nonzero channel needs its property to format valueRaw, so a missing property throws.
    if (!warning.chProperty) throw ldx::Exception(kChannelWithoutProperty, 0);
    picojson::object ch;
    ch["num"] = Number(warning.ch);
    ch["rawdata"] = Number(warning.valueRaw);
    ch["value"] = FormattedValueJson(Formatter(*warning.chProperty), warning.valueRaw);
    object["ch"] = picojson::value(std::move(ch));
  }
  object["chProperyIndex"] =
      PropertyIndex::At(index.chIndex, warning.chPropertyId, kChIndexMissing);
  // comm is true for type 13, false for type 14 and null for any other type.
  object["comm"] = warning.type == 13   ? picojson::value(true)
                   : warning.type == 14 ? picojson::value(false)
                                        : picojson::value();
  object["deviceProperyIndex"] =
      PropertyIndex::At(index.deviceIndex, warning.devicePropertyId, kDeviceIndexMissing);
  object["eventDate"] = Time64Json(warning.eventDate);
  object["id"] = Number(warning.id);
  object["status"] = Number(warning.status);
  object["type"] = Number(warning.type);
  return picojson::value(std::move(object));
}

// `limit` is the page size plus one: a row beyond the page says that a next
// page exists and is left out of "warnings", though its properties stay
// listed.
picojson::value ResultJson(uint32_t serial, uint32_t limit, int total,
                           const std::vector<std::shared_ptr<Warning>>& warnings) {
  const PropertyIndex index(warnings);
  // has_next holds only when the page came back full. For example, page size 20 becomes limit 21,
  // so 21 rows mean a next page exists and 20 or fewer do not.
  const bool has_next = limit != 0 && limit == warnings.size();

  picojson::array devices;
  for (const auto& prop : index.devices) {
    if (!prop) throw ldx::Exception(kNullDeviceProperty, 0);
    devices.push_back(DevicePropJson(*prop));
  }
  picojson::array channels;
  for (const auto& prop : index.channels) {
    if (!prop) throw ldx::Exception(kNullChProperty, 0);
    channels.push_back(ChPropJson(*prop));
  }
  picojson::array items;
  for (const auto& warning : warnings) {
    if (!warning) throw ldx::Exception(kNullWarning, 0);
    items.push_back(WarningJson(*warning, index));
  }
  // The extra row is dropped only after every warning has been converted, so it has still passed
  // the null and index checks.
  if (has_next) items.pop_back();

  picojson::object result;
  result["chProperty"] = picojson::value(std::move(channels));
  result["deviceProperty"] = picojson::value(std::move(devices));
  result["hasNext"] = picojson::value(has_next);
  result["serial"] = picojson::value(ldx::Database::SerialText(serial));
  result["totalCount"] = Number(total);
  result["warnings"] = picojson::value(std::move(items));
  return picojson::value(std::move(result));
}

}  // namespace

// Strips one trailing slash, then counts segments as the number of slashes plus one.
// "/api/warning/0000ABCD" has four parts and yields 0xABCD. "/api/warning" has three parts and
// gives no serial.
std::optional<uint32_t> WarningHistoryApi::serialFromUrl(const std::string& url) {
  std::string path = url;
  if (!path.empty() && path.back() == '/') path.pop_back();
  size_t parts = 1;
  for (char c : path) parts += c == '/' ? 1 : 0;
  if (parts < 4) return std::nullopt;
  const std::string segment = path.substr(path.rfind('/') + 1);
  if (segment.size() != 8) ApiArgument::ThrowInvalid(kUrlSerialLength, "serial");
  for (unsigned char c : segment) {
    if (!std::isxdigit(c)) ApiArgument::ThrowInvalid(kUrlSerialNotHex, "serial");
  }
  // After the length and digit checks, stoul sees exactly eight hex digits, which always fit in 32
  // bits.
  const uint32_t serial = static_cast<uint32_t>(std::stoul(segment, nullptr, 16));
  if (serial == 0) ApiArgument::ThrowInvalid(kUrlSerialZero, "serial");
  return serial;
}

void WarningHistoryApi::parseArgument(Argument& argument, const std::string& url,
                                      std::string_view body) {
  const ApiArgument parsed(body);
  WarningHistory::Condition& c = argument.condition;
  // The path's serial takes precedence. The body's "serial" is read, and required, only when the
  // path has none.
  if (const auto serial = serialFromUrl(url)) {
    argument.serial = *serial;
  } else {
    parsed.getSerial("serial", argument.serial, /*required=*/true, kArgSerial);
  }

  // Either local bound turns isUtc off. The two local bounds are checked against each other here,
  // giving kArgLocalOrder before WarningHistory could see them.
  if ((c.first = TimeBound(parsed, "firstLocaltime", kArgFirstLocal))) c.isUtc = false;
  if ((c.last = TimeBound(parsed, "lastLocaltime", kArgLastLocal))) c.isUtc = false;
  if (c.first && c.last && *c.first > *c.last) {
    ApiArgument::ThrowInvalid(kArgLocalOrder, "firstLocaltime or lastLocaltime");
  }
  // first and last share their fields with the local bounds, so mixing them is rejected. Without
  // local bounds, first and last stay UTC.
  if (auto first = TimeBound(parsed, "first", kArgFirstOrFrom)) {
    if (!c.isUtc) ApiArgument::ThrowInvalid(kArgFirstWithLocal, "first");
    c.first = first;
  }
  if (auto last = TimeBound(parsed, "last", kArgLastOrTo)) {
    if (!c.isUtc) ApiArgument::ThrowInvalid(kArgLastWithLocal, "last");
    c.last = last;
  }
  uint32_t value = 0;
  // from and to reuse the codes of first and last. Their order is checked later, by WarningHistory
  // (-12).
  if (parsed.getUInt("from", value, kArgFirstOrFrom)) c.from = std::make_shared<uint32_t>(value);
  if (parsed.getUInt("to", value, kArgLastOrTo)) c.to = std::make_shared<uint32_t>(value);
  // limit stays 0, meaning all rows, when the body has no "limit".
  parsed.getUInt("limit", c.limit, kArgLimit);
}

void WarningHistoryApi::DoRun() {
  if (header == nullptr) throw ldx::Exception(kNoHeader, 0);
  if (body == nullptr) throw ldx::Exception(kNoBody, 0);
  Argument argument;
  parseArgument(argument, ApiRunFactory::getUrlPath(prm.url), requestBody());
  // The condition is edited in place: with limit 20, the queries ask for 21 rows.
  WarningHistory::Condition& condition = argument.condition;
  // One row beyond the page tells whether a next page exists; the largest
  // limit wraps to 0, which reads all rows.
  if (condition.limit != 0) condition.limit += 1u;
  checkAbort(kAfterArguments);

  // A serial no device has gives id 0: no rows, an empty page.
  condition.deviceId =
      ldx::Database::DeviceID::get({database(), nullptr, kDeviceQuery}, argument.serial, false);
  checkAbort(kAfterDevice);

  // count and get run separate queries on the same condition. Their distinct codes, kCountQuery
  // and kWarningQuery, tell which query failed.
  const int total = WarningHistory({database(), nullptr, kCountQuery}).count(condition);
  const WarningHistory::Result rows =
      WarningHistory({database(), nullptr, kWarningQuery}).get(condition);
  checkAbort(kAfterWarnings);

  // Passes the widened limit, which ResultJson compares with the row count to set hasNext.
  WriteJsonResult(*this, ResultJson(argument.serial, condition.limit, total, rows.warnings));
}

}  // namespace comapi
