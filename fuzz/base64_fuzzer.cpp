// The Base64 decoder; what it decodes encodes back to text that decodes to
// the same bytes.
#include "fuzz/fuzz_input.h"
#include "platform/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<std::vector<uint8_t>> bytes = platform::DecodeBase64(fuzz::AsText(data, size));
  if (bytes) {
    std::optional<std::vector<uint8_t>> again = platform::DecodeBase64(platform::ToBase64(*bytes));
    if (!again || *again != *bytes) __builtin_trap();
  }
  return 0;
}
