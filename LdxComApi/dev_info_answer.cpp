// The answer document of the device-information command API. Its line
// layout is what the clients of this older interface parse: CR LF line
// ends, two-space indentation steps, one member per line.
#include <charconv>
#include <set>

#include "LdxComApi/api_dev_info.h"

namespace comapi {
namespace {

// Every line ends with CR LF, the document's last line included.
constexpr char kEol[] = "\r\n";

// Escapes quote, backslash and bytes below 0x20 as JSON does. Bytes 0x80 and above pass through
// unchanged, so UTF-8 text keeps its bytes.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          static const char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string NumberOrNull(int64_t value, bool is_null) {
  return is_null ? "null" : std::to_string(value);
}

// The time as clients of this interface read it: its low 32 bits, signed.
std::string Time32(int64_t time) {
  // Zero gives null. Otherwise only the low 32 bits count: 4294967301 gives 5, and 2147483648
  // gives -2147483648.
  return NumberOrNull(static_cast<int32_t>(static_cast<uint32_t>(time)), time == 0);
}

bool IsTemperature(int32_t type) { return type == 13 || type == 14; }

std::string Value(const DevInfoRow& row, std::string_view conversion, bool fahrenheit) {
  // has_value must be exactly 1; any other value gives null.
  if (row.has_value != 1) return "null";
  // The conversion text keeps its quotes, as the command parser stores strings with them.
  if (conversion == "\"raw\"") return std::to_string(row.raw_value);
  if ((static_cast<uint32_t>(row.raw_value) & 0xFFFF) == 0xEEEE) return "null";  // error mark
  // For example, raw 1235 gives 23.5, which becomes 74.3 in Fahrenheit for a temperature channel.
  double value = (row.raw_value - 1000) / 10.0;
  if (IsTemperature(row.ch_type) && fahrenheit) value = value * 9 / 5 + 32;
  char text[64];
  // Fixed notation with one decimal, written as a quoted string such as "74.3" rather than as a
  // JSON number.
  const auto result = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, 1);
  return Quoted(std::string_view(text, static_cast<size_t>(result.ptr - text)));
}

std::string Unit(int32_t type, bool fahrenheit) {
  if (IsTemperature(type)) return fahrenheit ? "F" : "C";
  if (type == 208 || type == 209) return "%";
  if (type == 269) return "C";
  return "";
}

const char* WarnStatus(const DevInfoRow& row) {
  // A warning_status that starts with '0' gives "none" whatever warn_type holds.
  if (!row.warning_status.empty() && row.warning_status[0] == '0') return "none";
  // A warn_type not listed here gives "unknown".
  switch (row.warn_type) {
    case 0:
    case 2:
    case 4:
    case 6:
    case 8:
    case 10:
    case 12:
    case 20:
    case 22:
      return "none";
    case 1:
      return "battery";
    case 3:
      return "expower";
    case 5:
      return "excontact";
    case 7:
      return "upper";
    case 9:
      return "lower";
    case 11:
      return "sensor";
    case 13:
      return "rssi";
    case 19:
      return "pulser";
    case 21:
      return "pulsef";
    default:
      return "unknown";
  }
}

// Writes one member line: `indent` spaces, the quoted name, " : ", the value, then a comma unless
// it is the last member.
void Member(std::string& out, int indent, std::string_view name, const std::string& value,
            bool last = false) {
  out.append(static_cast<size_t>(indent), ' ');
  out += Quoted(name);
  out += " : ";
  out += value;
  if (!last) out += ",";
  out += kEol;
}

}  // namespace

std::string WriteDevInfoAnswer(int32_t code, const std::vector<DevInfoRow>& rows,
                               std::string_view conversion, std::string_view temp_unit) {
  // A nonzero code, or no rows, gives an empty data array; param is then 0.
  const bool list = code == 0 && !rows.empty();
  // param counts distinct serials, not rows.
  std::set<std::string> serials;
  if (list) {
    for (const DevInfoRow& row : rows) serials.insert(row.serial);
  }
  // The unit is compared with its quotes, as the parser stored it.
  const bool fahrenheit = temp_unit == "\"F\"";

  std::string out = "{";
  out += kEol;
  Member(out, 2, "cmd", Quoted("devinfo"));
  // The code is written negated: code 201070 gives -201070.
  Member(out, 2, "result", std::to_string(-static_cast<int64_t>(code)));
  Member(out, 2, "param", std::to_string(serials.size()));
  out += "  \"data\" :";
  out += kEol;
  out += "  [";
  out += kEol;
  if (list) {
    std::set<std::string> seen;
    // A device object is opened at the first row of each serial. A later row whose serial was
    // already seen adds its channel to the device opened last, so rows are expected to arrive
    // grouped by serial.
    for (const DevInfoRow& row : rows) {
      if (!seen.contains(row.serial)) {
        // Closes the previous device's channel array and object before the next device opens.
        if (!seen.empty()) {
          out += kEol;
          out += "      ]\r\n    },\r\n";
        }
        out += "    {\r\n";
        Member(out, 6, "serial", Quoted(row.serial));
        Member(out, 6, "model", Quoted(row.model));
        Member(out, 6, "group", Quoted(row.group));
        Member(out, 6, "name", Quoted(row.name));
        Member(out, 6, "interval", NumberOrNull(row.interval, row.interval == 0));
        Member(out, 6, "time_diff", std::to_string(row.time_diff));
        Member(out, 6, "dst_bias", std::to_string(row.dst_bias));
        Member(out, 6, "warning", std::to_string(row.has_warning_setting));
        Member(out, 6, "settings", std::to_string(row.has_pending_setting));
        Member(out, 6, "battery", NumberOrNull(row.battery, row.battery == -1));
        out += "      \"ch\" :\r\n      [\r\n";
        seen.insert(row.serial);
      } else {
        // A further channel of the same device: a comma follows the previous channel's closing
        // brace.
        out += ",";
        out += kEol;
      }
      out += "        {\r\n";
      Member(out, 10, "num", std::to_string(row.ch));
      Member(out, 10, "name", Quoted(row.ch_name));
      Member(out, 10, "type", std::to_string(row.ch_type));
      Member(out, 10, "value", Value(row, conversion, fahrenheit));
      Member(out, 10, "unit", Quoted(Unit(row.ch_type, fahrenheit)));
      Member(out, 10, "last_data", Time32(row.last_data_time));
      Member(out, 10, "first_data", Time32(row.first_data_time));
      Member(out, 10, "warn_status", Quoted(WarnStatus(row)), true);
      out += "        }";
    }
    // Closes the last device without a trailing comma.
    out += kEol;
    out += "      ]\r\n    }\r\n";
  }
  out += "  ]";
  out += kEol;
  out += "}";
  out += kEol;
  return out;
}

}  // namespace comapi
