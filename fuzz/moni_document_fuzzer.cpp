// A base unit's monitoring document: the XML tree, then the document model
// read from it (base, groups, remote units, channels, current readings and
// recorded values).
#include "LdxKestrel/moni/moni_data_file.h"
#include "fuzz/fuzz_input.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/xml/xml_helper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(INT32_MAX)) return 0;
  korvex::XmlElement root;
  if (korvex::XmlHelper::parse(data, static_cast<int>(size), root) != 0) return 0;
  try {
    (void)MoniDataFile::parse(root);
  } catch (const ldx::Exception&) {
  }
  return 0;
}
