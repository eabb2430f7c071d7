/*
 * Turns a run's block ids into an opaque key text and back again. build writes the ids behind the
 * prefix, and encode scrambles that text and Base64-encodes it. parse reverses this: it calls
 * decode, splits the text and reads each id with DecimalPrefix. check works only on a group's
 * entries, comparing each entry with the one before it, and is the step expected before build.
 * Nothing is kept between calls.
 */
#include "LdxComApi/apiChart/chart_data_key.h"

#include <climits>
#include <cstdlib>

#include "LdxComApi/apiChart/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/core/scrambler.h"
#include "ldx/plugin/base/text_split.h"
#include "platform/base64.h"

namespace comapi::ChartDataKey {
namespace {

// parse compares the part before the colon with this text, so changing it makes every key already
// handed out fail with -3.
constexpr char kPrefix[] = "ChartDataKey";

// The C library's reading of a decimal number: blanks, a sign, digits up
// to the first other character; none gives 0. Kept within 32 bits.
int32_t DecimalPrefix(const std::string& text) {
  // strtoll saturates on overflow, and the clamp below saturates again to 32 bits: "99999999999"
  // gives INT32_MAX, "12abc" gives 12 and "abc" gives 0.
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

bool encode(const std::string& clear, std::string& key, const ChartKeyPair& pair) {
  if (clear.empty()) return false;
  // The output buffer is the clear size plus 64 bytes of headroom. The scrambler returns the count
  // of bytes written, or a negative value on failure, and only those n bytes go into Base64.
  std::vector<uint8_t> scrambled(clear.size() + 64);
  const int n =
      korvex::Scramble(std::span(reinterpret_cast<const uint8_t*>(clear.data()), clear.size()),
                       scrambled, pair.first.c_str(), pair.second.c_str());
  if (n < 0) return false;
  key = platform::ToBase64(std::span(scrambled.data(), static_cast<size_t>(n)));
  return true;
}

bool decode(const std::string& key, std::string& clear, const ChartKeyPair& pair) {
  if (key.empty()) return false;
  const std::optional<std::vector<uint8_t>> bytes = platform::DecodeBase64(key);
  // Base64 that decodes to no bytes is rejected as undecodable rather than read as an empty clear
  // text.
  if (!bytes || bytes->empty()) return false;
  std::vector<uint8_t> out(bytes->size() + 64);
  const int n = korvex::Descramble(*bytes, out, pair.first.c_str(), pair.second.c_str());
  if (n < 0) return false;
  // `clear` is assigned only here, after every check has passed, which is why each false return
  // leaves it unchanged.
  clear.assign(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
  return true;
}

std::string build(const ChartKeyGroup& group, const ChartKeyPair& pair) {
  // Ids 5, 9 and 12 give the clear text "ChartDataKey:5,9,12". build does not call check itself.
  std::string clear = std::string(kPrefix) + ":";
  for (size_t i = 0; i < group.entries.size(); ++i) {
    if (i > 0) clear += ",";
    clear += std::to_string(group.entries[i].indexId);
  }
  std::string key;
  if (!encode(clear, key, pair)) throw ldx::Exception(chart_error::kKeyEncode, 0);
  return key;
}

int32_t parse(const std::string& key, std::vector<int32_t>& ids, const ChartKeyPair& pair) {
  std::string clear;
  if (!decode(key, clear, pair)) return -1;
  const std::vector<std::string> pieces = korvex::Split(clear.c_str(), ':');
  // A text with no colon, or with a second one, gives a different piece count and returns -2.
  // `ids` is not touched on -1 to -3.
  if (pieces.size() != 2) return -2;
  if (pieces[0] != kPrefix) return -3;
  ids.clear();
  // Each piece goes through DecimalPrefix, so "7x" reads as 7. A piece without leading digits
  // reads as 0, which ends the loop with -4 and leaves that 0 as the last id.
  for (const std::string& piece : korvex::Split(pieces[1].c_str(), ',')) {
    ids.push_back(DecimalPrefix(piece));
    if (ids.back() < 1) return -4;
  }
  return 0;
}

void check(const ChartKeyGroup& group) {
  using ldx::Exception;
  // Group fields are checked first, then the first entry, then each neighbour pair. The
  // exception's second value is the later entry's id, or 0 for a failure of the whole group.
  if (group.serial == 0) throw Exception(chart_error::kKeyNoSerial, 0);
  if (group.model.empty()) throw Exception(chart_error::kKeyNoModel, 0);
  if (group.entries.empty()) throw Exception(chart_error::kKeyNoEntries, 0);
  if (group.entries.front().continued) throw Exception(chart_error::kKeyFirstContinued, 0);
  for (size_t i = 1; i < group.entries.size(); ++i) {
    const ChartValueIndex& previous = group.entries[i - 1];
    const ChartValueIndex& entry = group.entries[i];
    const int32_t id = entry.indexId;
    if (entry.continued) throw Exception(chart_error::kKeyLaterContinued, id);
    if (entry.indexId <= previous.indexId) throw Exception(chart_error::kKeyIdsNotAscending, id);
    if (entry.ch != previous.ch) throw Exception(chart_error::kKeyChannelDiffers, id);
    if (entry.interval != previous.interval) throw Exception(chart_error::kKeyIntervalDiffers, id);
    // The joint must agree: the previous entry's chainEnd must equal this entry's chainStart.
    // Times may touch (last equal to the next first) but may not overlap.
    if (previous.chainEnd != entry.chainStart) throw Exception(chart_error::kKeyJointDisagrees, id);
    if (previous.last > entry.first) throw Exception(chart_error::kKeyOverlap, id);
  }
}

}  // namespace comapi::ChartDataKey
