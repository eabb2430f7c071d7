// The JSON argument of an API call, read as the client API and the
// base-unit plug-in read it: both argument classes over the shared reader.
#include "LdxComApi/api_argument.h"
#include "fuzz/fuzz_input.h"
#include "ldx/plugin/base/api_argument.h"
#include "ldx/plugin/base/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(fuzz::AsText(data, size));
  ldx::ApiArgument argument;
  try {
    argument.parse(text);
    uint32_t number = 0;
    for (const auto& [name, value] : argument.members()) {
      (void)argument.getUInt(name, number, 1);
      (void)argument.getHex(name, number);
    }
  } catch (const ldx::ApiArgumentException&) {
  }
  try {
    const comapi::ApiArgument client(text);
    bool flag = false;
    int32_t signed_number = 0;
    uint32_t number = 0;
    std::string string;
    (void)client.getBool("merge", flag, 1);
    (void)client.getInt("a.b", signed_number, 1);
    (void)client.getUInt("limit", number, 1);
    (void)client.getSerial("serial", number, false, 1);
    (void)client.getString("name", string, 1);
  } catch (const ldx::ApiArgumentException&) {
  }
  return 0;
}
