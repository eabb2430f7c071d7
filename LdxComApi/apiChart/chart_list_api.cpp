/*
 * Serves the chart list request. parseArgument turns the JSON body into an Argument, and DoRun
 * picks one of three queries by type and merge, checks for abort after the query and streams the
 * rows. Current values and merged recorded data both answer with one flat summary per row through
 * WriteSummaries. Unmerged recorded data answers per logger, listing its runs and their keys
 * through WriteRuns. An unset bound reaches the queries as 0, and isUtc tells which clock the
 * bounds use.
 */
#include "LdxComApi/apiChart/chart_list_api.h"

#include <picojson.h>

#include "LdxComApi/apiChart/chart_data_key.h"
#include "LdxComApi/apiChart/chart_get_current_list.h"
#include "LdxComApi/apiChart/chart_get_data_keys_sql.h"
#include "LdxComApi/apiChart/chart_get_merge_key_sql.h"
#include "LdxComApi/apiChart/error_codes.h"
#include "LdxComApi/api_argument.h"
#include "LdxComApi/api_response.h"
#include "ldx/plugin/base/errors.h"
#include "ldx/plugin/db/serial_text.h"
#include "platform/utf.h"

namespace comapi {
namespace {

// Always throws; the message quotes the argument's name, for example 'serials[2]'.
[[noreturn]] void Invalid(int32_t code, const std::string& name) {
  throw ldx::ApiArgumentException(code, ldx::kApiArgumentInvalidValue,
                                  u"'" + platform::Utf8ToUtf16(name) + u"' value is invalid.");
}

// A bound read with getUInt, or null.
std::shared_ptr<int64_t> Bound(const ApiArgument& argument, const char* key, int32_t code) {
  // Read as a 32-bit unsigned value and widened to int64; null means getUInt found no value.
  uint32_t value = 0;
  if (!argument.getUInt(key, value, code)) return nullptr;
  return std::make_shared<int64_t>(value);
}

int64_t Or0(const std::shared_ptr<int64_t>& bound) { return bound != nullptr ? *bound : 0; }

// JSON numbers are written as doubles.
picojson::value Number(int64_t value) { return picojson::value(static_cast<double>(value)); }

void WriteSummaries(ApiRunBase& target, const std::vector<ChartSummaryRow>& rows) {
  ApiResponseBase response(target);
  // Members are written one at a time, so the commas between members and between objects are
  // written raw.
  response.writeRaw("\"result\":[");
  for (size_t i = 0; i < rows.size(); ++i) {
    const ChartSummaryRow& row = rows[i];
    response.writeRaw(i == 0 ? "{" : ",{");
    response.writeMember("serial", picojson::value(ldx::Database::SerialText(row.serial)));
    response.writeRaw(",");
    response.writeMember("first", Number(row.first));
    response.writeRaw(",");
    response.writeMember("last", Number(row.last));
    response.writeRaw(",");
    response.writeMember("name", picojson::value(row.name));
    response.writeRaw(",");
    response.writeMember("model", picojson::value(row.model));
    response.writeRaw(",");
    response.writeMember("timeDiff", Number(row.timeDiff));
    response.writeRaw("}");
  }
  response.writeRaw("]");
  response.finish();
}

void WriteRuns(ApiRunBase& target, const ChartGetDataSerialsSql::Result& loggers,
               const ChartKeyPair& pair) {
  ApiResponseBase response(target);
  response.writeRaw("\"result\":[");
  bool first_logger = true;
  for (const auto& [serial, groups] : loggers) {
    response.writeRaw(first_logger ? "{" : ",{");
    first_logger = false;
    response.writeMember("serial", picojson::value(ldx::Database::SerialText(serial)));
    response.writeRaw(",");
    picojson::array infos;
    for (const ChartKeyGroup& group : groups) {
      picojson::object info;
      // Each run's key is built from its group together with the key pair passed in.
      info["key"] = picojson::value(ChartDataKey::build(group, pair));
      // first comes from the group's first entry and last from its last entry, so every group
      // needs at least one entry.
      info["first"] = Number(group.entries.front().first);
      info["last"] = Number(group.entries.back().last);
      info["name"] = picojson::value(group.name);
      info["model"] = picojson::value(group.model);
      info["timeDiff"] = Number(group.timeDiff);
      infos.emplace_back(std::move(info));
    }
    response.writeMember("infos", picojson::value(std::move(infos)));
    response.writeRaw("}");
  }
  response.writeRaw("]");
  response.finish();
}

}  // namespace

ChartListApi::Argument ChartListApi::parseArgument(std::string_view body) {
  using namespace chart_error;
  Argument result;
  const ApiArgument argument(body);
  argument.getBool("merge", result.merge, kArgMerge);

  // serials is optional. When given, it must be an array of strings that ParseSerial accepts, and
  // a bad element is reported with its index.
  if (const picojson::value* serials = argument.find("serials")) {
    if (!serials->is<picojson::array>()) Invalid(kArgSerialsNotArray, "serials");
    const picojson::array& items = serials->get<picojson::array>();
    for (size_t i = 0; i < items.size(); ++i) {
      uint32_t serial = 0;
      if (!items[i].is<std::string>() ||
          !ApiArgument::ParseSerial(items[i].get<std::string>(), serial)) {
        Invalid(kArgSerialsElement, "serials[" + std::to_string(i) + "]");
      }
      result.serials.push_back(serial);
    }
  }

  // The local bounds are read first and turn isUtc off. A later UTC first or last is then refused,
  // so {"firstLocaltime":10,"last":20} fails with kArgLastWithLocal.
  if ((result.first = Bound(argument, "firstLocaltime", kArgFirstLocal))) result.isUtc = false;
  if ((result.last = Bound(argument, "lastLocaltime", kArgLastLocal))) result.isUtc = false;
  if (result.first && result.last && *result.first > *result.last) {
    Invalid(kArgLocalOrder, "firstLocaltime or lastLocaltime");
  }
  if (auto first = Bound(argument, "first", kArgFirst)) {
    if (!result.isUtc) Invalid(kArgFirstWithLocal, "first");
    result.first = first;
  }
  if (auto last = Bound(argument, "last", kArgLast)) {
    if (!result.isUtc) Invalid(kArgLastWithLocal, "last");
    result.last = last;
  }
  // Checks the UTC pair; a UTC bound can only be present when both local bounds are absent.
  if (result.first && result.last && *result.first > *result.last) {
    Invalid(kArgOrder, "first or last");
  }

  // type is optional: "record" gives 0, "current" gives 1, and any other text or a non-string is
  // refused.
  if (const picojson::value* type = argument.find("type")) {
    if (!type->is<std::string>()) Invalid(kArgTypeNotString, "type");
    if (type->get<std::string>() == "record") {
      result.type = 0;
    } else if (type->get<std::string>() == "current") {
      result.type = 1;
    } else {
      Invalid(kArgTypeUnknown, "type");
    }
  }
  argument.getBool("mergePrimitive", result.mergePrimitive, kArgMergePrimitive);
  return result;
}

void ChartListApi::DoRun() {
  // Both a header and a body must be present before the body is parsed.
  if (header == nullptr) throw ldx::Exception(chart_error::kListNoHeader, 0);
  if (body == nullptr) throw ldx::Exception(chart_error::kListNoBody, 0);
  const Argument argument = parseArgument(requestBody());
  checkAbort(chart_error::kListAfterArguments);
  sqlite3* db = database();

  // The queries take no cancel flag: the checkpoints around them end a
  // cancelled or late request.
  if (argument.type == 1) {
    // Current values use the range query when either bound is set, and otherwise the query over
    // all loggers.
    ChartGetCurrentList::Argument query{
        db, nullptr, argument.serials, Or0(argument.first), Or0(argument.last), argument.isUtc};
    const std::vector<ChartSummaryRow> rows = (argument.first || argument.last)
                                                  ? ChartGetCurrentList::runByRange(query)
                                                  : ChartGetCurrentList::runByAll(query);
    checkAbort(chart_error::kListAfterCurrent);
    WriteSummaries(*this, rows);
  } else if (argument.merge) {
    // Recorded data merged into one summary per logger.
    ChartGetMergeSerialsSql::Argument query{
        db, nullptr, argument.serials, Or0(argument.first), Or0(argument.last), argument.isUtc};
    std::vector<ChartSummaryRow> rows;
    ChartGetMergeSerialsSql::Exec(query, rows);
    checkAbort(chart_error::kListAfterMerged);
    WriteSummaries(*this, rows);
  } else {
    // Unmerged recorded data as runs per logger; mergePrimitive is passed only on this path.
    ChartGetDataSerialsSql::Argument query{db,
                                           nullptr,
                                           argument.serials,
                                           Or0(argument.first),
                                           Or0(argument.last),
                                           argument.isUtc,
                                           argument.mergePrimitive};
    ChartGetDataSerialsSql::Result loggers;
    ChartGetDataSerialsSql::Exec(query, loggers);
    checkAbort(chart_error::kListAfterRuns);
    // The run keys are built with the key pair that prm.option supplies.
    WriteRuns(*this, loggers, prm.option->chartKeyPair());
  }
}

}  // namespace comapi
