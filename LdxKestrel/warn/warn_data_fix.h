// The completion of a posted warning document against the stored state of
// its remote units: what is not new is dropped, the rest is marked for the
// store and the mails (channel `notify`, battery and comm `changed`), some
// values and units are put in the form the mails show, and the remote units
// are sorted for the mails.
//
// Stateless apart from the text lookup; one object per request.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LdxKestrel/warn/warn_data.h"
#include "ldx/plugin/db/latest_logger.h"

namespace korvex::warn {

using Logger = ldx::Database::LatestLogger::Logger;
using Loggers = std::vector<std::shared_ptr<Logger>>;
// A text of the host's catalogue by its key, UTF-8; empty when unknown.
using TextLookup = std::function<std::string(const std::string& key)>;

// The kind (11 to 17) of a stored warning type, 0 for types without one.
WarnState WarnTypeToKind(int32_t type);
// Odd types 1 to 21 mark a warning that started.
inline bool IsOccurrenceType(int32_t type) { return type >= 1 && type <= 21 && type % 2 == 1; }

// A decimal text divided by 1000, done on the characters ("1234" gives
// "1.234", "5" gives "0.005", "12.5" gives "0.0125").
std::u16string ThousandthsText(const std::u16string& text);

class WarnDataFix {
 public:
  explicit WarnDataFix(TextLookup lookup = {}) : m_lookup(std::move(lookup)) {}

  // Throws ldx::Exception (sub-code 0): kFixEmptyLogger, kFixNoLogger and
  // the codes of completeCh.
  void fix(WarnDataFile& file, const Loggers& loggers) const;

  // Rewrites `c` against the stored channel of `logger`; false when it is
  // dropped. Throws kFixChOutside, kFixChNumber, kFixChDeleted,
  // kFixLowerLimitEnabled, kFixEndedKind, kFixStoredKind.
  bool completeCh(WarnDataCh& c, const Logger& logger) const;
  static void scaleVoltage(WarnDataCh& c, const ldx::Database::LatestLogger::Channel& s);
  void localiseUnit(WarnDataCh& c) const;
  // By alias group when set, else group, then by name (UTF-16 code units).
  static bool compareRemoteUnits(const WarnDataRemoteUnit& a, const WarnDataRemoteUnit& b);

 private:
  TextLookup m_lookup;
};

}  // namespace korvex::warn
