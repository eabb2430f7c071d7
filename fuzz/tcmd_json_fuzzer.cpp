// The JSON form of a command ({"cmd", "sprms", "rprms"}), read into a
// command.
#include <picojson.h>

#include <stdexcept>

#include "LdxKestrel/com/tcmd.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  picojson::value json;
  std::string error;
  const char* begin = reinterpret_cast<const char*>(data);
  try {
    picojson::parse(json, begin, begin + size, &error);
  } catch (const std::overflow_error&) {
    return 0;  // a number beyond the double range; callers turn it into their error
  }
  if (!error.empty()) return 0;
  korvex::com::Tcmd command("RSETF");
  if (command.fromJson(json) == 0) (void)command.toJson().serialize();
  return 0;
}
