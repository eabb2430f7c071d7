// The client API's reader of device-information command documents.
#include "LdxComApi/json_parser.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  comapi::CJsonParser parser;
  int end = parser.parse(reinterpret_cast<const char*>(data), size, "");
  if (end > 0 && static_cast<size_t>(end) >= size) __builtin_trap();  // a brace past the text
  (void)parser.get("command");
  return 0;
}
