// The body of a base unit's recorded-data post: a recorded-data document
// with its per-model check, or a push document.
#include "LdxKestrel/rec/rec_body_parser.h"
#include "fuzz/fuzz_input.h"
#include "ldx/core/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(INT32_MAX)) return 0;
  RecBodyParser parser;
  try {
    parser.parse(data, static_cast<int32_t>(size));
  } catch (const ldx::Exception&) {
  }
  return 0;
}
