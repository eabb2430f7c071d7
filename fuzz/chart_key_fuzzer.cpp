// A chart continuation key a client hands back: Base64, descrambled, then
// "ChartDataKey:" and the ids.
#include "LdxComApi/apiChart/chart_data_key.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const comapi::ChartKeyPair pair;
  std::vector<int32_t> ids;
  (void)comapi::ChartDataKey::parse(std::string(fuzz::AsText(data, size)), ids, pair);
  // The input as clear text: what encodes decodes back to itself.
  std::string key;
  std::string clear(fuzz::AsText(data, size));
  if (comapi::ChartDataKey::encode(clear, key, pair)) {
    std::string back;
    if (!comapi::ChartDataKey::decode(key, back, pair) || back != clear) __builtin_trap();
  }
  return 0;
}
