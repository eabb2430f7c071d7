// The payloads of a network logger's commands after their head: the C3
// recorded-data document, the C4 settings records of each logger family and
// the C5 warning document. The first byte picks the reader.
#include "LdxFinchw/c3_data.h"
#include "LdxFinchw/c4_data.h"
#include "LdxFinchw/c5/c5_warn_data_file.h"
#include "fuzz/fuzz_input.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/xml/xml_element.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* begin = reinterpret_cast<const char*>(data + 1);
  const char* end = reinterpret_cast<const char*>(data + size);
  try {
    switch (data[0] % 5) {
      case 0: {
        LdxFinchw::C3Data c3;
        c3.Parse(begin, end);
        std::vector<uint8_t> dump;
        c3.Dump(dump);
        break;
      }
      case 1: LdxFinchw::C4Data().Load(begin, end); break;
      case 2: LdxFinchw::C4DataFinchb().Load(begin, end); break;
      case 3: LdxFinchw::C4DataFinchA().Load(begin, end); break;
      default: {
        korvex::XmlElement root;
        ParseC5WarnBody(data + 1, static_cast<int64_t>(size - 1), root);
        CheckC5WarnDataFile(ReadC5WarnDataFile(root));
        break;
      }
    }
  } catch (const ldx::Exception&) {
  }
  return 0;
}
