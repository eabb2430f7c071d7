/*
 * Serves the latest-information request. DoRun checks the header and body, parses the JSON body
 * into an Argument, and runs the base-unit query. It then runs the logger query, with a cancel and
 * deadline checkpoint after each step, and writes the reply. ResultJson keys loggers by serial
 * text and lists base units with the loggers hanging below them. ChannelJson renders current,
 * limit and recorded values through one ChartRawdataFormatter, built from the channel type, the
 * requested format and the channel's scale.
 */
#include "LdxComApi/apiLatest/latest_info_api.h"

#include <picojson.h>

#include <algorithm>
#include <map>

#include "LdxComApi/apiLatest/channel_json.h"
#include "LdxComApi/apiLatest/error_codes.h"
#include "LdxComApi/apiLatest/latest_info_get_base_unit.h"
#include "LdxComApi/api_argument.h"
#include "LdxComApi/api_response.h"
#include "ldx/plugin/db/serial_text.h"

namespace comapi {
namespace {

using Logger = ldx::Database::LatestLogger::Logger;
using Channel = ldx::Database::LatestLogger::Channel;

// The elements of an array member, each checked by `read`, which returns
// false for an element it refuses.
template <class Read>
void ReadArray(const ApiArgument& argument, const char* key, int32_t not_array, int32_t bad_element,
               Read read) {
  // An absent member is not an error; the argument keeps its defaults.
  const picojson::value* member = argument.find(key);
  if (member == nullptr) return;
  if (!member->is<picojson::array>()) ApiArgument::ThrowInvalid(not_array, key);
  const picojson::array& items = member->get<picojson::array>();
  for (size_t i = 0; i < items.size(); ++i) {
    // The refused element is named with its index, for example serial[2].
    if (!read(items[i]))
      ApiArgument::ThrowInvalid(bad_element, std::string(key) + "[" + std::to_string(i) + "]");
  }
}

template <class Value>
picojson::value Number(Value value) {
  // Every number becomes a double, the only number type picojson::value holds.
  return picojson::value(static_cast<double>(value));
}

picojson::value TimeInfo(int32_t dst_bias, int32_t time_diff) {
  picojson::object info;
  info["dstBias"] = Number(dst_bias);
  info["timeDiff"] = Number(time_diff);
  return picojson::value(std::move(info));
}

// {"time":..,"value":..}, or null when the reading has no date.
picojson::value Reading(int64_t date, int32_t value) {
  // A date of 0 marks a reading that was never taken.
  if (date == 0) return picojson::value();
  picojson::object reading;
  reading["time"] = Time64Json(date);
  reading["value"] = Number(value);
  return picojson::value(std::move(reading));
}

picojson::value Span(int64_t first, int64_t last, int32_t interval, picojson::value value) {
  picojson::object span;
  span["firstDataTime"] = Time64Json(first);
  span["lastDataTime"] = Time64Json(last);
  span["interval"] = Number(interval);
  span["value"] = std::move(value);
  return picojson::value(std::move(span));
}

// The two wide-range types are reported under the codes the clients know.
int32_t ReportedType(int32_t type) {
  // Only 589 and 590 are remapped; every other type passes through unchanged.
  if (type == 589) return 333;
  if (type == 590) return 334;
  return type;
}

picojson::value ChannelJson(const Channel& ch, int32_t format) {
  const Channel::Property& scale = ch.property;
  // One formatter per channel, so the current value, both limits and the recorded value share the
  // same format and scale.
  const ChartRawdataFormatter formatter(
      ch.type, format,
      ScaleText(scale.scale_slope, scale.scale_intercept, scale.scale_significant_digits,
                scale.scale_significant_unit));
  picojson::object object;
  // current is null when the channel has no current value; record (below) is likewise null without
  // has_value.
  object["current"] = ch.has_current_value
                          ? Span(ch.current_first_data_time, ch.current_last_data_time, ch.interval,
                                 FormattedValueJson(formatter, ch.current_data_raw))
                          : picojson::value();
  picojson::object state;
  state["time"] = Time64Json(ch.current_data_state_time);
  state["value"] = Number(ch.current_data_state);
  object["currentState"] = picojson::value(std::move(state));
  // Each limit is null unless its enabled flag is non-zero.
  object["lowerLimit"] = ch.lower_limit_is_enabled != 0
                             ? FormattedValueJson(formatter, ch.lower_limit_raw)
                             : picojson::value();
  object["name"] = picojson::value(ch.name);
  object["num"] = Number(ch.ch);
  object["record"] = ch.has_value ? Span(ch.rec_first_data_time, ch.rec_last_data_time, ch.interval,
                                         FormattedValueJson(formatter, ch.rec_data_raw))
                                  : picojson::value();
  object["scaleExpr"] = ScaleExprJson(scale.scale_slope, scale.scale_intercept,
                                      scale.scale_significant_digits, scale.scale_significant_unit);
  object["type"] = Number(ReportedType(ch.type));
  object["unit"] = picojson::value(formatter.unit());
  object["upperLimit"] = ch.upper_limit_is_enabled != 0
                             ? FormattedValueJson(formatter, ch.upper_limit_raw)
                             : picojson::value();
  object["warning"] = Number(ch.warn_type);
  return picojson::value(std::move(object));
}

picojson::value LoggerJson(const Logger& logger, int32_t format) {
  picojson::object object;
  object["battery"] = Reading(logger.batt_date, logger.batt);
  picojson::array channels;
  for (const Channel& ch : logger.channels) channels.push_back(ChannelJson(ch, format));
  object["chs"] = picojson::value(std::move(channels));
  object["deviceName"] = picojson::value(logger.name);
  object["groupName"] = picojson::value(logger.group_name);
  object["lastAccessDate"] = Time64Json(logger.last_access_date);
  object["model"] = picojson::value(logger.model);
  object["rssi"] = Reading(logger.rssi_date, logger.rssi);
  object["serial"] = picojson::value(ldx::Database::SerialText(logger.serial));
  object["timeInfo"] = TimeInfo(logger.dst_bias, logger.time_diff);
  // Logger-level warning is always null; per-channel warnings are in chs.
  object["warning"] = picojson::value();
  return picojson::value(std::move(object));
}

// loggers is taken by value so it can be sorted; the serials are listed in ascending order.
picojson::value BaseUnitJson(const LatestInfoBaseUnit& unit, std::vector<uint32_t> loggers) {
  std::sort(loggers.begin(), loggers.end());
  picojson::array serials;
  for (uint32_t serial : loggers) serials.emplace_back(ldx::Database::SerialText(serial));
  picojson::object object;
  object["deviceName"] = picojson::value(unit.name);
  object["lastAccessDate"] = Time64Json(unit.lastAccessDate);
  object["loggers"] = picojson::value(std::move(serials));
  object["model"] = picojson::value(unit.model);
  object["serial"] = picojson::value(ldx::Database::SerialText(unit.serial));
  object["timeInfo"] = TimeInfo(unit.dstBias, unit.timeDiff);
  return picojson::value(std::move(object));
}

// The reply: the loggers keyed by serial, and the base units in query
// order, each naming the loggers of this reply that hang below it.
picojson::value ResultJson(const std::vector<std::shared_ptr<LatestInfoBaseUnit>>& base_units,
                           const std::vector<std::shared_ptr<Logger>>& loggers, int32_t format) {
  picojson::object logger_objects;
  std::map<uint32_t, std::vector<uint32_t>> children;  // parent serial -> logger serials
  for (const auto& logger : loggers) {
    logger_objects[ldx::Database::SerialText(logger->serial)] = LoggerJson(*logger, format);
    // Loggers are grouped by parent serial. A logger whose parent is not among the base units
    // still appears under loggers but is listed under no unit.
    children[logger->parent_serial].push_back(logger->serial);
  }
  picojson::array units;
  for (const auto& unit : base_units) {
    // A base unit with no logger in this reply gets an empty loggers array.
    const auto found = children.find(unit->serial);
    units.push_back(
        BaseUnitJson(*unit, found != children.end() ? found->second : std::vector<uint32_t>{}));
  }
  picojson::object result;
  result["baseUnits"] = picojson::value(std::move(units));
  result["loggers"] = picojson::value(std::move(logger_objects));
  return picojson::value(std::move(result));
}

}  // namespace

void LatestInfoApi::parseArgument(Argument& argument, std::string_view body) {
  using namespace latest_error;
  const ApiArgument parsed(body);

  std::string format;
  // The format's position in kFormats plus one becomes kind, so rawdata is 1 and
  // measurement_value_string is 5. Without a format, kind keeps the Argument default.
  if (parsed.getString("format", format, kArgFormatNotString)) {
    static constexpr const char* kFormats[] = {"rawdata", "value", "value_string",
                                               "measurement_value", "measurement_value_string"};
    const auto found = std::find(std::begin(kFormats), std::end(kFormats), format);
    if (found == std::end(kFormats)) ApiArgument::ThrowInvalid(kArgFormatUnknown, "format");
    argument.kind = static_cast<int32_t>(found - std::begin(kFormats)) + 1;
  }

  ReadArray(
      parsed, "serial", kArgSerialNotArray, kArgSerialElement, [&](const picojson::value& item) {
        uint32_t serial = 0;
        // Each serial must be a string that ParseSerial accepts; anything else fails with the
        // element's index.
        if (!item.is<std::string>() || !ApiArgument::ParseSerial(item.get<std::string>(), serial)) {
          return false;
        }
        argument.serials.push_back(serial);
        return true;
      });
  // SQLite's pattern match reads a pattern only up to a NUL ("\u0000"), so
  // a filter holding one would match names that do not hold it (a lone NUL,
  // every name).
  auto strings = [&](std::vector<std::string>& out, bool filter) {
    return [&out, filter](const picojson::value& item) {
      if (!item.is<std::string>()) return false;
      const std::string& text = item.get<std::string>();
      if (filter && text.find('\0') != std::string::npos) return false;
      out.push_back(text);
      return true;
    };
  };
  // Model texts are taken as given; only the group and name filters refuse a NUL.
  ReadArray(parsed, "model", kArgModelNotArray, kArgModelElement, strings(argument.texts, false));
  ReadArray(parsed, "group", kArgGroupNotArray, kArgGroupElement,
            strings(argument.groupNames, true));
  ReadArray(parsed, "name", kArgNameNotArray, kArgNameElement, strings(argument.names, true));

  bool flag = false;
  // hasWarning and flag stay null when their member is absent, so null means "not given" rather
  // than false.
  if (parsed.getBool("warning", flag, kArgWarning))
    argument.hasWarning = std::make_shared<bool>(flag);
  if (parsed.getBool("baseUnit", flag, kArgBaseUnit)) argument.flag = std::make_shared<bool>(flag);
}

int LatestInfoApi::getTimeout() const {
  // Without an option object the timeout is 0.
  return prm.option != nullptr ? prm.option->chartValueTimeout() : 0;
}

void LatestInfoApi::DoRun() {
  using namespace latest_error;
  // The header and the body are checked before anything is parsed.
  if (header == nullptr) throw ldx::Exception(kNoHeader, 0);
  if (body == nullptr) throw ldx::Exception(kNoBody, 0);
  Argument argument;
  parseArgument(argument, requestBody());
  checkAbort(kAfterArguments);

  // The queries take no cancel flag: the checkpoints around them end a
  // cancelled or late request.
  const LatestInfoGetBaseUnit::Condition condition{argument.serials, argument.texts,
                                                   argument.groupNames, argument.names, nullptr};
  // The same serial, model, group and name lists filter the base units here and, through the whole
  // argument, the loggers below.
  const LatestInfoGetBaseUnit::Result base_units =
      LatestInfoGetBaseUnit({database(), nullptr, kBaseUnitQuery}).get(condition);
  checkAbort(kAfterBaseUnits);

  const ldx::Database::LatestLogger logger_query{database(), nullptr, kLoggerQuery};
  const ldx::Database::LatestLogger::Result loggers = logger_query.get(argument);
  checkAbort(kAfterLoggers);

  // argument.kind is the format every channel value is rendered in.
  WriteJsonResult(*this, ResultJson(base_units.baseUnits, loggers.loggers, argument.kind));
}

}  // namespace comapi
