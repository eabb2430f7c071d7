// The registration image of a base unit, arriving in chunks as RSETF
// answers bring it: the first byte sets the chunk size.
#include "LdxKestrel/com/com_lib_exception.h"
#include "LdxKestrel/com/reg_info_v2_parser.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] * 4;
  korvex::com::KestrelB::RegInfoV2Parser parser;
  try {
    for (size_t at = 1; at < size; at += chunk) {
      parser.parse(korvex::com::Bytes(data + at, data + std::min(size, at + chunk)));
      if (parser.getState() == 4) break;  // an unknown block stops every later run
    }
    if (parser.getState() == 5 && parser.getHeader() == nullptr) __builtin_trap();
    (void)parser.getRegInfo();
  } catch (const korvex::com::ComLibException&) {
  }
  return 0;
}
