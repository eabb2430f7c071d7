// The chart continuation key: the ids of one run's blocks, handed to a
// client as an opaque text and read back by the chart value API.
//
// Clear text: "ChartDataKey:" followed by the ids as decimal numbers joined
// by ",". Key text: the clear text scrambled (korvex::Scramble) under the
// key pair of the settings LdxComApi-ChartKey1/2 (default "wofyq" and
// "jubro"), then standard Base64 on one line. The key only hides the ids: a
// decoded key is untrusted input, and the value API checks every id.
//
// Stateless; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LdxComApi/apiChart/chart_value_index.h"

namespace comapi {

struct ChartKeyPair {
  std::string first = "wofyq";
  std::string second = "jubro";
};

// One run of one logger: what becomes one key.
struct ChartKeyGroup {
  uint32_t serial = 0;
  std::string name;
  std::string model;
  int32_t timeDiff = 0;                  // seconds
  std::vector<ChartValueIndex> entries;  // ascending indexId
};

namespace ChartDataKey {

// False for an empty clear text or a failed scramble.
bool encode(const std::string& clear, std::string& key, const ChartKeyPair& pair);
// False for an empty or non-Base64 text, no bytes, or a failed descramble;
// `clear` is then unchanged.
bool decode(const std::string& key, std::string& clear, const ChartKeyPair& pair);
// The key text of a checked group; throws 202120 when encoding fails.
std::string build(const ChartKeyGroup& group, const ChartKeyPair& pair);
// 0 with the ids in `ids`; -1 not decodable, -2 not exactly one ":", -3 no
// "ChartDataKey" before it, -4 an id below 1 (`ids` then ends with it).
int32_t parse(const std::string& key, std::vector<int32_t>& ids, const ChartKeyPair& pair);
// Throws 202100 to 202109 (error_codes.h) at the first failing check.
void check(const ChartKeyGroup& group);

}  // namespace ChartDataKey
}  // namespace comapi
