// A base unit's state post (EMONR command frames) and warning document
// (XML, read then checked). The first byte picks the reader.
#include "LdxKestrel/com/com_lib_exception.h"
#include "LdxKestrel/state/state_body_parser.h"
#include "LdxKestrel/warn/warn_xml_loader.h"
#include "fuzz/fuzz_input.h"
#include "ldx/core/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > static_cast<size_t>(INT32_MAX)) return 0;
  const uint8_t* body = data + 1;
  const auto length = static_cast<int32_t>(size - 1);
  try {
    if (data[0] % 2 == 0) {
      korvex::state::StateBodyParser parser;
      (void)parser.parse(body, length);
    } else {
      korvex::warn::WarnModelRules rules;
      rules.modelCodeByName = [](const std::u16string& model) {
        return model.empty() ? 0 : 44 + static_cast<int32_t>(model.size() % 3);
      };
      rules.expectedChTypes = [](int32_t chIndex, int32_t) {
        return std::vector<int32_t>{13, 13 + chIndex % 2};
      };
      (void)korvex::warn::WarnXmlLoader(body, length, rules);
    }
  } catch (const ldx::Exception&) {
  } catch (const korvex::com::ComLibException&) {
  }
  return 0;
}
