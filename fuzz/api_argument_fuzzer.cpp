// The JSON argument of a client API call, read as the API reads it.
#include "fuzz/fuzz_input.h"
#include "ldx/plugin/base/api_argument.h"
#include "ldx/plugin/base/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ldx::ApiArgument argument;
  try {
    argument.parse(std::string(fuzz::AsText(data, size)));
    uint32_t number = 0;
    for (const auto& [name, value] : argument.members()) {
      (void)argument.getUInt(name, number, 1);
      (void)argument.getHex(name, number);
    }
  } catch (const ldx::ApiArgumentException&) {
  }
  return 0;
}
