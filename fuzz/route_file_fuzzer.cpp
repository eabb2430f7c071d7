// The router's route file, line by line as it reads it.
#include "Switchyard/route_file.h"
#include "fuzz/fuzz_input.h"
#include "ldx/core/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (std::string_view line : fuzz::Lines(fuzz::AsText(data, size))) {
    try {
      (void)Switchyard::ParseRouteLine(std::string(line));
    } catch (const ldx::Exception&) {
    }
  }
  return 0;
}
