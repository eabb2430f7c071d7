// The text catalogue the host and the manager read.
#include "fuzz/fuzz_input.h"
#include "ldx/core/key_value_file.h"
#include "ldx/core/text_catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ldx::KeyValueLines lines = ldx::ParseKeyValueLines(fuzz::AsText(data, size));
  ldx::TextCatalogue catalogue(lines);
  for (const auto& [key, value] : lines) (void)catalogue.Find(key);
  return 0;
}
