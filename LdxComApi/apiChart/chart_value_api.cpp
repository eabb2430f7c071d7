#include "LdxComApi/apiChart/chart_value_api.h"

#include <picojson.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <span>

#include "LdxComApi/apiChart/chart_get_current_value.h"
#include "LdxComApi/apiChart/chart_get_data_indexes_sql.h"
#include "LdxComApi/apiChart/chart_get_merge_key_sql.h"
#include "LdxComApi/apiChart/chart_get_property_sql.h"
#include "LdxComApi/apiChart/chart_get_values_sql.h"
#include "LdxComApi/apiChart/chart_rawdata_formatter.h"
#include "LdxComApi/apiChart/chart_recent_values.h"
#include "LdxComApi/apiChart/error_codes.h"
#include "LdxComApi/api_argument.h"
#include "LdxComApi/api_response.h"
#include "ldx/plugin/base/errors.h"
#include "ldx/plugin/db/device_id.h"
#include "ldx/plugin/db/serial_text.h"
#include "platform/base64.h"
#include "platform/utf.h"

namespace comapi {
namespace {

using Channels = std::vector<std::shared_ptr<ChartCh>>;

// A reply that finds no room in the host's budget before the deadline ends
// as the deadline at the last checkpoint before it is written would.
constexpr int32_t kReplyRoomCode = chart_error::kValueBeforeReply;

[[noreturn]] void Invalid(int32_t code, const char* name) {
  throw ldx::ApiArgumentException(code, ldx::kApiArgumentInvalidValue,
                                  u"'" + platform::Utf8ToUtf16(name) + u"' value is invalid.");
}

std::optional<int64_t> Time(const ApiArgument& argument, const char* key, int32_t code) {
  uint32_t value = 0;
  if (!argument.getUInt(key, value, code)) return std::nullopt;
  return static_cast<int64_t>(value);
}

// The reply is written as one text, reserved once, and handed to the
// response whole (to the host, without a copy): a page holds thousands of
// readings, and each is printed straight into it. A long history makes
// replies of tens of MB, so the room for one is held of the host's budget
// before its samples are read: for each stored block, its samples and the
// most their text can take (as sizes alone tell it), then, once they are
// read, the exact need.

void AppendInt(std::string& out, int64_t value) {
  char digits[std::numeric_limits<int64_t>::digits10 + 2];
  out.append(digits, std::to_chars(std::begin(digits), std::end(digits), value).ptr);
}

void AppendString(std::string& out, const std::string& text) {
  picojson::serialize_str(text, std::back_inserter(out));
}

// A time as JSON: a number within +-2^52, else its decimal digits as a
// string, so that no client loses precision.
void AppendTime(std::string& out, int64_t t) {
  constexpr int64_t kExact = int64_t{1} << 52;
  if (t >= -kExact && t <= kExact) return AppendInt(out, t);
  out += '"';
  AppendInt(out, t);
  out += '"';
}

void AppendLimit(std::string& out, const std::optional<uint32_t>& limit) {
  if (limit) {
    AppendInt(out, *limit);
  } else {
    out += "null";
  }
}

void WriteEmpty(ApiRunBase& target) {
  ApiResponseBase response(target);
  response.writeRaw("\"result\":null");
  response.finish();
}

// Room for a block's "data" member of `bytes` of samples, from the widest
// text of a reading ("-123.45" in quotes, or a time of 16 digits beside it)
// and a comma.
size_t DataSizeBound(size_t bytes, int32_t sample_size, int32_t format) {
  if (format == ldxdb::kRawData) return (bytes + 2) / 3 * 4 + 32;
  const bool timed = sample_size >= 10;
  return bytes / static_cast<size_t>(std::max(sample_size, 1)) * (timed ? 32 : 12) + 16;
}

// The most a reply made of the entries' blocks holds while it is written:
// per channel, the samples of every stored block, their text and the
// members around it, or no more than its limit of samples can take.
size_t RoomBefore(sqlite3* db, const std::vector<std::shared_ptr<ChartValueIndex>>& entries,
                  int32_t limit, int32_t format) {
  struct Channel {
    size_t room = 0;
    size_t blocks = 0;
    size_t widest = 0;  // the most one sample and its text take
  };
  std::map<int32_t, Channel> channels;
  ChartGetValuesSql::StoredRows(db, nullptr, entries, [&](const ChartGetValuesSql::StoredRow& row) {
    const int32_t size = std::max(SampleSize(row.type), 1);
    Channel& channel = channels[row.ch];
    channel.room += 256 + DataSizeBound(row.bytes, size, format) + row.bytes;
    channel.blocks += 1;
    channel.widest = std::max(channel.widest, DataSizeBound(static_cast<size_t>(size), size, format) +
                                                  static_cast<size_t>(size));
  });
  size_t room = 256;
  for (const auto& [ch, channel] : channels) {
    const size_t at_limit = static_cast<size_t>(std::max(limit, 0)) * channel.widest;
    room += std::min(channel.room, channel.blocks * 256 + at_limit);
  }
  return room;
}

void AppendBlockData(std::string& out, const ChartRecord& record,
                     const ChartRawdataFormatter& formatter, int32_t format) {
  if (format == ldxdb::kRawData) {
    out += "\"data\":\"";
    // In pieces a multiple of 3 long, which join into the Base64 of the
    // whole, rather than a copy of all the samples and of their text.
    uint8_t piece[480];
    for (auto at = record.samples.begin(); at != record.samples.end();) {
      const auto n = std::min<ptrdiff_t>(std::size(piece), record.samples.end() - at);
      std::copy_n(at, n, piece);
      at += n;
      out += platform::ToBase64(std::span<const uint8_t>(piece, static_cast<size_t>(n)));
    }
    out += "\",\"lastDataID\":";
    AppendInt(out, static_cast<uint32_t>(record.last_data_id));
    return;
  }
  out += "\"data\":[";
  const size_t size = static_cast<size_t>(record.sample_size);
  const bool timed = size >= 10;
  const size_t value_at = timed ? 8 : 0;
  const size_t width = std::min<size_t>(size - value_at, 4);
  const size_t used = value_at + width;
  // Each sample's bytes are stepped over once: indexing the deque is dearer.
  uint8_t bytes[12];  // a time and the widest raw word
  auto sample = record.samples.begin();
  for (size_t i = 0, count = record.count(); i < count; ++i) {
    std::copy_n(sample, used, bytes);
    sample += static_cast<ptrdiff_t>(size);
    uint32_t raw = 0;
    for (size_t b = used; b-- > value_at;) raw = (raw << 8) | bytes[b];
    if (i > 0) out += ',';
    if (timed) {
      out += '[';
      AppendTime(out, ChartNonRegularCh::readSampleTime(bytes));
      out += ',';
      formatter.append(raw, out);
      out += ']';
    } else {
      formatter.append(raw, out);
    }
  }
  out += ']';
}

void WriteValues(ApiRunBase& target, const ChartValueApi::Argument& argument,
                 const ChartGetPropertySql::Result& property, const Channels& channels) {
  size_t bound = 256 + property.model.size() + property.name.size();
  size_t samples = 0;
  for (size_t i = 0; i < channels.size(); ++i) {
    if (channels[i] == nullptr) continue;
    for (const ChartRecord& record : channels[i]->records) {
      bound += 256 + DataSizeBound(record.samples.size(), record.sample_size, argument.format);
      samples += record.samples.size();
    }
  }
  // While it is written, the reply's text and the samples it is made of:
  // at most what was held as they were read, and the rest goes back now.
  target.holdReplyMemory(bound + samples, kReplyRoomCode);
  std::string out = OpenTextResult(bound);
  out += "\"result\":{\"serial\":";
  AppendString(out, ldx::Database::SerialText(property.serial));
  out += ",\"model\":";
  AppendString(out, property.model);
  out += ",\"loggerName\":";
  AppendString(out, property.name);
  out += ",\"timeDiff\":";
  AppendInt(out, property.timeDiff);
  out += ",\"channels\":[";
  bool first_channel = true;
  for (size_t i = 0; i < channels.size(); ++i) {
    // The newest block's properties must cover every channel found.
    if (property.chNames.size() != channels.size()) throw ldx::Exception(chart_error::kValueChNames, 0);
    if (property.scaleExprs.size() != channels.size()) throw ldx::Exception(chart_error::kValueScaleExprs, 0);
    if (property.chTypes.size() != channels.size()) throw ldx::Exception(chart_error::kValueChTypes, 0);
    if (property.upperLimits.size() != channels.size()) throw ldx::Exception(chart_error::kValueUpperLimits, 0);
    if (property.lowerLimits.size() != channels.size()) throw ldx::Exception(chart_error::kValueLowerLimits, 0);
    if (channels[i] == nullptr) continue;
    if (!first_channel) out += ',';
    first_channel = false;
    out += "{\"chNumber\":";
    AppendInt(out, static_cast<int64_t>(i + 1));
    out += ",\"chName\":";
    AppendString(out, property.chNames[i]);
    out += ",\"blocks\":[";
    const std::string& scale = property.scaleExprs[i];
    // Built again only where a block's channel type differs from the last.
    std::optional<ChartRawdataFormatter> formatter;
    int32_t formatter_type = 0;
    for (size_t r = 0; r < channels[i]->records.size(); ++r) {
      const ChartRecord& record = channels[i]->records[r];
      if (!formatter || formatter_type != record.channel_type) {
        formatter.emplace(record.channel_type, argument.format, scale);
        formatter_type = record.channel_type;
      }
      if (r > 0) out += ',';
      out += "{\"connect\":";
      out += record.connect ? "true" : "false";
      out += ',';
      AppendBlockData(out, record, *formatter, argument.format);
      out += ",\"first\":";
      AppendTime(out, record.first_data_time);
      out += ",\"interval\":";
      AppendInt(out, record.interval);
      out += ",\"type\":";
      AppendInt(out, record.channel_type);
      out += ",\"scaleExpr\":";
      if (scale.empty()) {
        out += "null";
      } else {
        AppendString(out, scale);
      }
      out += ",\"upperLimit\":";
      AppendLimit(out, property.upperLimits[i]);
      out += ",\"lowerLimit\":";
      AppendLimit(out, property.lowerLimits[i]);
      out += '}';
    }
    out += "]}";
  }
  out += "]}";
  FinishTextResult(target, std::move(out));
  // From here on only the reply itself is held.
  const size_t reply = target.textBody != nullptr && !target.textBody->empty()
                           ? target.textBody->size()
                           : target.body->size();
  target.keepReplyMemory(reply);
}

}  // namespace

void ChartValueApi::parseArgument(Argument& a, std::string_view body, const ChartKeyPair& pair,
                                  size_t max_ids) {
  a.serial.reset();
  a.key.reset();
  a.keyIds.clear();
  a.first.reset();
  a.last.reset();
  a.format = ldxdb::kValue;
  a.isUtc = true;
  a.limit = a.defaultLimit;
  const ApiArgument argument(body);

  uint32_t serial = 0;
  if (argument.getSerial("serial", serial, false, chart_error::kValueArgSerial)) a.serial = serial;
  std::string key;
  if (argument.getString("key", key, chart_error::kValueArgKey)) {
    if (a.serial) Invalid(chart_error::kValueArgKeyWithSerial, "key");
    a.key = key;
    if (ChartDataKey::parse(key, a.keyIds, pair) != 0 || a.keyIds.size() > max_ids) {
      Invalid(chart_error::kValueArgKeyUnreadable, "key");
    }
  }
  if (!a.serial && !a.key) Invalid(chart_error::kValueArgNoSerialOrKey, "serial or key");

  if ((a.first = Time(argument, "firstLocaltime", chart_error::kValueArgFirstLocal))) a.isUtc = false;
  if ((a.last = Time(argument, "lastLocaltime", chart_error::kValueArgLastLocal))) a.isUtc = false;
  if (a.first && a.last && *a.first > *a.last) Invalid(chart_error::kValueArgLocalOrder, "firstLocaltime or lastLocaltime");
  if (!a.isUtc && !a.serial) Invalid(chart_error::kValueArgLocalWithoutSerial, "firstLocaltime or lastLocaltime");

  if (auto first = Time(argument, "first", chart_error::kValueArgFirst)) {
    if (!a.isUtc) Invalid(chart_error::kValueArgFirstWithLocal, "firstLocaltime or lastLocaltime");
    a.first = first;
  }
  if (auto last = Time(argument, "last", chart_error::kValueArgLast)) {
    if (!a.isUtc) Invalid(chart_error::kValueArgLastWithLocal, "firstLocaltime or lastLocaltime");
    a.last = last;
  }
  if (a.first && a.last && *a.first > *a.last) Invalid(chart_error::kValueArgFirstAfterLast, "first or last");

  argument.getInt("limit", a.limit, chart_error::kValueArgLimit);

  std::string format;
  if (argument.getString("format", format, chart_error::kValueArgFormat)) {
    static const struct {
      const char* text;
      int32_t format;
    } kFormats[] = {{"rawdata", ldxdb::kRawData},
                    {"value", ldxdb::kValue},
                    {"value_string", ldxdb::kValueString},
                    {"measurement_value", ldxdb::kMeasurementValue},
                    {"measurement_value_string", ldxdb::kMeasurementValueString}};
    const auto* match = std::find_if(std::begin(kFormats), std::end(kFormats),
                                     [&](const auto& f) { return format == f.text; });
    if (match == std::end(kFormats)) Invalid(chart_error::kValueArgFormatUnknown, "format");
    a.format = match->format;
  }
  std::string type;
  if (argument.getString("type", type, chart_error::kValueArgType)) {
    if (type == "record") {
      a.type = 0;
    } else if (type == "current") {
      a.type = 1;
    } else {
      Invalid(chart_error::kValueArgTypeUnknown, "type");
    }
  }
}

int ChartValueApi::getTimeout() const {
  return prm.option != nullptr ? prm.option->chartValueTimeout() : 0;
}

void ChartValueApi::DoRun() {
  if (header == nullptr) throw ldx::Exception(chart_error::kValueNoHeader, 0);
  if (body == nullptr) throw ldx::Exception(chart_error::kValueNoBody, 0);
  sqlite3* db = database();
  Argument argument;
  argument.defaultLimit = prm.option->chartValueLimit();
  parseArgument(argument, requestBody(), prm.option->chartKeyPair(),
                ChartGetDataIndexesSql::MaxIds(db));
  checkAbort(chart_error::kValueAfterArguments);

  int64_t offset = 0;
  if (!argument.isUtc) {
    ChartGetTimeDiffSql::Result diff;
    ChartGetTimeDiffSql::Exec({db, nullptr, *argument.serial}, diff);
    if (!diff.found) return WriteEmpty(*this);
    offset = -static_cast<int64_t>(diff.timeDiff);
  }
  const int64_t first = argument.first ? *argument.first + offset : 0;
  const int64_t last = argument.last ? *argument.last + offset : 0;
  // Room for the reply before its samples are read, so that it never holds
  // samples it has no room for while it waits.
  auto before_read = [this, db, &argument](const auto& entries) {
    holdReplyMemory(RoomBefore(db, entries, argument.limit, argument.format), kReplyRoomCode);
  };

  ChartGetPropertySql::Result property;
  Channels channels;
  if (argument.type == 1) {
    if (!argument.serial) throw ldx::Exception(chart_error::kValueCurrentNoSerial, 0);
    const uint32_t device =
        ldx::Database::DeviceID::get({db, nullptr, chart_error::kValueCurrentDevice}, *argument.serial, false);
    ChartGetCurrentValue::Result current = ChartGetCurrentValue::run(
        {db, nullptr, static_cast<int32_t>(device), first, last, argument.limit});
    channels = std::move(current.channels);
    if (current.devicePropertyId != 0 && !current.chPropertyIds.empty()) {
      property = ChartGetPropertySql::run(
          {db, nullptr, 0}, {*argument.serial, current.devicePropertyId, current.chPropertyIds});
    }
  } else if (auto recent = argument.serial && first == 0
                               ? ChartRecentValues::Read({db, nullptr, *argument.serial, last,
                                                          argument.limit, before_read})
                               : std::nullopt) {
    // A page back through a long history: only its newest blocks are read.
    checkAbort(chart_error::kValueBeforeQuery);
    property = std::move(recent->property);
    channels = std::move(recent->values.channels);
  } else {
    // What a page of the newest blocks held is read again from the start.
    keepReplyMemory(0);
    std::vector<std::shared_ptr<ChartValueIndex>> entries;
    if (argument.serial) {
      ChartGetMergeKeySql::Exec({db, nullptr, *argument.serial, first, last, 0}, entries);
    } else {
      ChartGetDataIndexesSql::Result indexes;
      ChartGetDataIndexesSql::Exec({db, nullptr, first, last, argument.keyIds}, indexes);
      entries = std::move(indexes.entries);
    }
    if (entries.empty()) return WriteEmpty(*this);
    checkAbort(chart_error::kValueBeforeQuery);
    ChartGetPropertySql::Exec({db, nullptr, entries.back()->indexId}, property);
    checkAbort(chart_error::kValueBeforeValues);
    ChartGetValuesSql::Argument read{db, nullptr, first, last, argument.limit, entries};
    read.beforeRead = before_read;
    ChartGetValuesSql::Result values;
    ChartGetValuesSql::Exec(read, values);
    channels = std::move(values.channels);
  }
  if (channels.empty()) return WriteEmpty(*this);
  checkAbort(kReplyRoomCode);
  WriteValues(*this, argument, property, channels);
}

}  // namespace comapi
