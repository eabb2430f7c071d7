// The JSON form of a command ({"cmd", "sprms", "rprms"}), read into a
// command.
#include "LdxKestrel/com/tcmd.h"
#include "fuzz/fuzz_input.h"
#include "ldx/core/json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  picojson::value json;
  if (!korvex::JsonParse(json, fuzz::AsText(data, size)).empty()) return 0;
  korvex::com::Tcmd command("RSETF");
  if (command.fromJson(json) == 0) (void)command.toJson().serialize();
  return 0;
}
