/*
 * Implements the Tcmd command. It builds an outgoing frame from the name and send parameters,
 * reads an answer frame into the received parameters and status, and converts the command to and
 * from its JSON form. Frame errors are raised through ErrorFactory closures that fix the
 * ComLibException code and pass the reader's failure kind as the sub-code. JSON values are written
 * as byte arrays but may be read back as strings, integral numbers or byte arrays.
 */
#include "LdxKestrel/com/tcmd.h"

#include <cmath>
#include <limits>

#include "LdxKestrel/com/error_codes.h"

namespace korvex::com {
namespace {

// The kind the frame reader reports becomes the sub-code; for example, a checksum mismatch at
// width '2' gives ComLibException(kCmdFrameError, 6).
ErrorFactory CodeFactory(int32_t code) {
  return [code](int kind) { return ComLibException(code, kind); };
}

// Each value becomes an array of numbers 0-255 whatever its content, so binary values survive the
// JSON form and read back through the array branch of JsonToBytes.
picojson::value PrmsToJson(const TcmdPrms& prms) {
  picojson::object object;
  for (const auto& [key, value] : prms) {
    picojson::array bytes;
    bytes.reserve(value.size());
    for (uint8_t b : value) bytes.emplace_back(static_cast<double>(b));
    object.emplace(key, picojson::value(std::move(bytes)));
  }
  return picojson::value(std::move(object));
}

// NaN and the infinities fail isfinite, and 2.5 fails the trunc comparison.
bool IsIntegral(double d) { return std::isfinite(d) && std::trunc(d) == d; }

// One member value of "sprms"/"rprms" as bytes; throws ComLibException
// with the fromJson code (and the array index as sub-code).
Bytes JsonToBytes(const picojson::value& value) {
  // A string is taken byte for byte, with no length or content check.
  if (value.is<std::string>()) {
    const std::string& s = value.get<std::string>();
    return Bytes(s.begin(), s.end());
  }
  if (value.is<double>()) {
    // The decimal text of a 32-bit integer; a number beyond that range has
    // no such text, so it is refused like a fraction.
    const double d = value.get<double>();
    if (!IsIntegral(d) || d < std::numeric_limits<int32_t>::min() ||
        d > std::numeric_limits<int32_t>::max()) {
      throw ComLibException(kJsonNumberNotIntegral);
    }
    // So 42 and 42.0 both give the two bytes '4' '2', and -3 gives '-' '3'.
    const std::string text = std::to_string(static_cast<int32_t>(d));
    return Bytes(text.begin(), text.end());
  }
  if (value.is<picojson::array>()) {
    const auto& array = value.get<picojson::array>();
    Bytes bytes;
    bytes.reserve(array.size());
    for (size_t i = 0; i < array.size(); ++i) {
      const int32_t index = static_cast<int32_t>(i);
      // The failing element's position is the sub-code: [1, 300] throws kJsonArrayNotByte with
      // sub-code 1.
      if (!array[i].is<double>()) throw ComLibException(kJsonArrayNotNumber, index);
      const double d = array[i].get<double>();
      if (!IsIntegral(d)) throw ComLibException(kJsonArrayNotIntegral, index);
      if (d < 0 || d > 255) throw ComLibException(kJsonArrayNotByte, index);
      bytes.push_back(static_cast<uint8_t>(d));
    }
    return bytes;
  }
  // Booleans, null and objects have no byte form.
  throw ComLibException(kJsonValueType);
}

void MergeJsonPrms(const picojson::object& json, const char* member, TcmdPrms& prms) {
  auto it = json.find(member);
  // An absent or non-object member leaves the map untouched. Keys that are present replace the
  // stored value, other stored keys stay, and a throw midway keeps the keys already merged.
  if (it == json.end() || !it->second.is<picojson::object>()) return;
  for (const auto& [key, value] : it->second.get<picojson::object>()) {
    prms[key] = JsonToBytes(value);
  }
}

}  // namespace

Tcmd::Tcmd(const std::string& name) : m_name(name) {}

// The name and send parameters stay, so the command can be sent again.
void Tcmd::reset() {
  m_recvPrms.clear();
  m_status = {0, 0};
}

std::vector<uint8_t> Tcmd::makeFrame(State state) {
  (void)state;
  return makeTcmdPrmsFrame(m_name, m_sendPrms);
}

void Tcmd::parseFrame(State state, std::span<const uint8_t> frame) {
  (void)state;
  // The frame is checked first so that the payload range handed to parseTcmdPrmsFrame lies inside
  // it.
  const auto range = extractTcmdPrmsFrame(frame, CodeFactory(kCmdFrameError));
  std::string name;
  parseTcmdPrmsFrame(frame, range, name, m_recvPrms, CodeFactory(kCmdPayloadError));
  // The name is compared only after the parameters are read, so a mismatched answer still leaves
  // its parameters in m_recvPrms.
  if (name != getName()) throw ComLibException(kCmdNameMismatch, 0);
  readStatus(CodeFactory(kCmdStatusError));
}

void Tcmd::readStatus(const ErrorFactory& factory) {
  m_status = m_recvPrms.getStatusValues(factory);
}

std::string Tcmd::recvText(const std::string& key) const {
  auto text = m_recvPrms.getString(key);
  return text ? *text : std::string();
}

int32_t Tcmd::recvNumber(const std::string& key) const {
  auto number = m_recvPrms.getInt(key);
  return number ? *number : 0;
}

picojson::value Tcmd::toJson() const { return toJsonWith(m_recvPrms); }

picojson::value Tcmd::toJsonWith(const TcmdPrms& recv) const {
  picojson::object json;
  json.emplace("cmd", picojson::value(m_name));
  json.emplace("sprms", PrmsToJson(m_sendPrms));
  json.emplace("rprms", PrmsToJson(recv));
  return picojson::value(std::move(json));
}

int Tcmd::fromJson(const picojson::value& value) {
  try {
    // A missing cmd member is accepted; only a present one must match the name.
    if (!value.is<picojson::object>()) return kJsonNotObject;
    const auto& json = value.get<picojson::object>();
    if (auto it = json.find("cmd"); it != json.end()) {
      if (!it->second.is<std::string>()) return kJsonCmdNotString;
      if (it->second.get<std::string>() != getName()) return kJsonCmdMismatch;
    }
    // sprms is merged before rprms, so a failure in rprms leaves the send parameters already
    // changed.
    MergeJsonPrms(json, "sprms", m_sendPrms);
    MergeJsonPrms(json, "rprms", m_recvPrms);
    // Without a STATUS key among the received parameters, the status pair keeps its earlier value.
    if (m_recvPrms.count("STATUS") != 0) readStatus(CodeFactory(kJsonStatusError));
    return 0;
  } catch (const ComLibException& e) {
    // Errors from JsonToBytes and readStatus both end up here as the return value instead of a
    // throw.
    return e.m_code;
  }
}

}  // namespace korvex::com
