// The XML tree of device documents.
#include "fuzz/fuzz_input.h"
#include "ldx/plugin/xml/xml_helper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // parse takes an int length, so inputs longer than INT32_MAX are skipped rather than cut short.
  if (size > static_cast<size_t>(INT32_MAX)) return 0;
  korvex::XmlElement root;
  (void)korvex::XmlHelper::parse(data, static_cast<int>(size), root);
  return 0;
}
