// The plug-ins' request parser: request line, header lines, body and the
// parts of a multipart form, from the raw bytes a client sent.
#include "fuzz/fuzz_input.h"
#include "ldx/plugin/http/plugin_run_arg_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* begin = reinterpret_cast<const char*>(data);
  ldx::PluginRunArgParser parser(begin, begin + size);
  if (parser.parse() == 0 && parser.data() != nullptr) {
    size_t total = parser.data()->body.size();
    for (const auto& part : parser.data()->parts) total += part->body.size();
    if (parser.data()->parts.empty() && total > size) __builtin_trap();  // a body from nowhere
  }
  return 0;
}
