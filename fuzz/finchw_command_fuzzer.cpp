// A network logger's post: the request parser, then the 16-byte command
// head of its one part ("C=<digit>,S=<serial>" CR LF).
#include "LdxFinchw/make_command.h"
#include "fuzz/fuzz_input.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/http/plugin_run_arg_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* begin = reinterpret_cast<const char*>(data);
  try {
    LdxFinchw::CommandHead head = LdxFinchw::ParseCommandHead(begin, begin + size);
    if (head.command < 1 || head.command > 6 || head.payload < begin ||
        head.payload > begin + size) {
      __builtin_trap();
    }
  } catch (const ldx::Exception&) {
  }
  ldx::PluginRunArgParser parser(begin, begin + size);
  if (parser.parse() == 0 && parser.data() != nullptr && parser.data()->parts.size() == 1) {
    const std::string& part = parser.data()->parts.front()->body;
    try {
      (void)LdxFinchw::ParseCommandHead(part.data(), part.data() + part.size());
    } catch (const ldx::Exception&) {
    }
  }
  return 0;
}
