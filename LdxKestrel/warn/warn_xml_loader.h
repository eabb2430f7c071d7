// Reading and checking a posted warning document.
//
// Every failure is an ldx::Exception: the loader's own codes, kRead with the
// sub-code of the element or attribute that failed, kCheck with the sub-code
// of the failed check (error_codes.h). Stateless; thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "LdxKestrel/warn/warn_data.h"
#include "ldx/plugin/xml/xml_element.h"

namespace korvex::warn {

// What the checks need to know of the device models.
struct WarnModelRules {
  // The model code of a remote unit's model text; 0 for an unknown text.
  std::function<int32_t(const std::u16string& model)> modelCodeByName;
  // The channel value types allowed at a channel index (from 0) of a model.
  std::function<std::vector<int32_t>(int32_t chIndex, int32_t modelCode)> expectedChTypes;
};

// Builds the records of a document whose root element is "file". Throws
// ldx::Exception(code, reading sub-code).
WarnDataFile ParseWarnData(int32_t code, const korvex::XmlElement& root);

// The checks after reading; a sending test (type 2) passes unchecked.
// Throws ldx::Exception(code, check sub-code).
class WarnDataValidator {
 public:
  explicit WarnDataValidator(WarnModelRules rules) : m_rules(std::move(rules)) {}
  void check(int32_t code, const WarnDataFile& file) const;
  void checkRemoteUnit(int32_t code, const WarnDataRemoteUnit& unit) const;
  static void checkCh(int32_t code, const WarnDataCh& ch);

 private:
  WarnModelRules m_rules;
};

// Reads body[0, length) (XML, root "file", format "warning", version 1.10),
// then checks it. Throws kNoBody, kNegativeLength, kXmlUnreadable (sub-code:
// the XML reader's result), kRead and kCheck with their sub-codes.
WarnDataFile WarnXmlLoader(const uint8_t* body, int32_t length, const WarnModelRules& rules);

}  // namespace korvex::warn
