/*
 * Completes a loaded warning document against the stored latest logger records. fix indexes the
 * loggers by serial, attaches each remote unit's logger and passes every channel through
 * completeCh. completeCh checks the posted channel against the stored one and rewrites voltage and
 * temperature unit texts. It then decides whether the entry is kept and notified by comparing the
 * posted id and state with the stored warn type and id. Battery and comm entries are marked
 * changed against flags 3 and 4 of the logger's warning_status. Units left with nothing are
 * removed and the rest are sorted by group and name; a posted serial with no logger makes fix
 * throw.
 */
#include "LdxKestrel/warn/warn_data_fix.h"

#include <algorithm>
#include <map>

#include "LdxKestrel/warn/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/db/model_code.h"
#include "platform/utf.h"

namespace korvex::warn {

namespace {

// Every failure here carries subcode 0, so the code alone names the check that failed.
[[noreturn]] void Fail(int32_t code) { throw ldx::Exception(code, 0); }

// Positions past the end of the status read as unset, and any character other than '0' counts as
// set.
bool StatusFlag(const std::string& status, size_t index) {
  return status.size() > index && status[index] != '0';
}

bool OneOf(int32_t value, std::initializer_list<int32_t> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

}  // namespace

// Stored warn types come in pairs mapped to one kind, such as 7 and 8 to upper limit. Any other
// type, 13 and 14 included, gives kStateNone, which completeCh turns into a failure.
WarnState WarnTypeToKind(int32_t type) {
  switch (type) {
    case 7:
    case 8:
      return kKindUpperLimit;
    case 9:
    case 10:
      return kKindLowerLimit;
    case 11:
    case 12:
      return kKindSensor;
    case 15:
    case 16:
      return kKindRangeOver;
    case 17:
    case 18:
      return kKindRangeUnder;
    case 19:
    case 20:
      return kKindPulseRising;
    case 21:
    case 22:
      return kKindPulseFalling;
    default:
      return kStateNone;
  }
}

// Divides a decimal text by 1000 by moving its point three places left. Four leading zeros make
// room, the point is taken out and put back three digits further left, and surplus leading zeros
// are stripped. For example, "12.5" becomes "000012.5", then "0000125", then "000.0125" and
// finally "0.0125". Similarly, "-5" gives "-0.005", and "1000" gives "1.000" because trailing
// zeros stay.
std::u16string ThousandthsText(const std::u16string& text) {
  if (text.empty()) return text;
  std::u16string rest = text;
  const bool negative = rest[0] == u'-';
  if (negative) rest.erase(0, 1);
  rest.insert(0, u"0000");
  size_t point = rest.find(u'.');
  if (point == std::u16string::npos) {
    point = rest.size();
  } else {
    rest.erase(point, 1);
  }
  // The padding makes point at least 4, so point - 3 never underflows.
  rest.insert(point - 3, 1, u'.');
  while (rest.size() > 1 && rest[0] == u'0' && rest[1] != u'.') rest.erase(0, 1);
  if (negative) rest.insert(0, 1, u'-');
  return rest;
}

void WarnDataFix::fix(WarnDataFile& file, const Loggers& loggers) const {
  // A later logger with the same serial replaces an earlier one.
  std::map<uint32_t, std::shared_ptr<Logger>> bySerial;
  for (const auto& logger : loggers) {
    if (logger == nullptr) Fail(kFixEmptyLogger);
    bySerial[logger->serial] = logger;
  }

  const bool changes = file.type == kDocumentChanges;
  for (WarnDataRemoteUnit& unit : file.remoteUnits) {
    const auto found = bySerial.find(unit.serial);
    if (found == bySerial.end()) Fail(kFixNoLogger);
    unit.logger = found->second;
    const Logger& logger = *unit.logger;

    // Channels for which completeCh returns false are dropped, and the rest keep their posted
    // order.
    std::vector<WarnDataCh> kept;
    for (WarnDataCh& ch : unit.chs) {
      if (completeCh(ch, logger)) kept.push_back(std::move(ch));
    }
    unit.chs = std::move(kept);

    if (unit.battery != nullptr) {
      // Only a changes document keeps the battery. It is changed when its active state differs
      // from the stored flag, so state 10 against a stored '1' is not changed.
      if (changes) {
        unit.battery->changed =
            IsActive(unit.battery->state) != StatusFlag(logger.warning_status, 3);
      } else {
        unit.battery = nullptr;  // a full report says nothing new of batteries
      }
    }
    if (unit.comm != nullptr) {
      const bool stored = StatusFlag(logger.warning_status, 4);
      // In a changes document, comm is changed when its active state differs from the flag at
      // index 4.
      if (changes) {
        unit.comm->changed = IsActive(unit.comm->state) != stored;
      } else {
        // In a full report, comm survives only as an end (state 1 or 2) of a warning that the
        // stored status still shows.
        const WarnState s = unit.comm->state;
        unit.comm->changed = (s == kStateEnded || s == kStateCameAndWent) && stored;
        if (!unit.comm->changed) unit.comm = nullptr;
      }
    }
  }

  // Runs after the channel filter, so a unit whose only entries were dropped is removed too.
  std::erase_if(file.remoteUnits, [](const WarnDataRemoteUnit& u) {
    return u.chs.empty() && u.battery == nullptr && u.comm == nullptr;
  });
  // stable_sort keeps the posted order among units with the same group and name.
  std::stable_sort(file.remoteUnits.begin(), file.remoteUnits.end(), compareRemoteUnits);
}

bool WarnDataFix::completeCh(WarnDataCh& c, const Logger& logger) const {
  // The posted number must lie between 1 and the stored channel count. The stored channel at that
  // position must carry the same number and must not be deleted.
  if (c.num < 1 || static_cast<size_t>(c.num) > logger.channels.size()) Fail(kFixChOutside);
  const auto& s = logger.channels[static_cast<size_t>(c.num) - 1];
  if (s.ch != c.num) Fail(kFixChNumber);
  if (s.is_deleted) Fail(kFixChDeleted);

  const uint32_t model = korvex::ModelCodeFromSerial(logger.serial);
  // For models 66, 94, 99 and 259, a channel with neither limit text is dropped, and its stored
  // lower limit must not be enabled.
  if (OneOf(static_cast<int32_t>(model), {66, 94, 99, 259}) && c.upperLimit.empty() &&
      c.lowerLimit.empty()) {
    if (s.lower_limit_is_enabled != 0) Fail(kFixLowerLimitEnabled);
    return false;
  }

  // Runs before the id logic, so the texts are rewritten even for entries dropped below.
  scaleVoltage(c, s);
  localiseUnit(c);

  // For models 96 and 98, a sensor warning's id comes from the stored id. Stored type 11 keeps the
  // stored id, and type 12 keeps it unless the posted state is active, in which case it is one
  // less. Any other stored type gives one less; the arithmetic wraps in uint16_t, so a stored 0
  // gives 65535.
  if ((model == 96 || model == 98) && c.warnType == kKindSensor) {
    const auto stored = static_cast<uint16_t>(s.logger_warning_id);
    if (s.warn_type == 11) {
      c.id = stored;
    } else if (s.warn_type == 12) {
      c.id = IsActive(c.state) ? static_cast<uint16_t>(stored - 1) : stored;
    } else {
      c.id = static_cast<uint16_t>(stored - 1);
    }
  }

  // differs means the posted id is not the stored one, and occurring means the stored warn type is
  // an occurrence type.
  const bool differs = c.id != s.logger_warning_id;
  const bool occurring = IsOccurrenceType(s.warn_type);
  // An end with kind 1 names no kind of its own. It is kept only over a stored occurrence, and
  // then takes that type's kind; for example, stored type 9 gives lower limit.
  if (c.state == kStateEnded && c.warnType == 1) {
    if (!occurring) {
      c.notify = false;
      return false;
    }
    c.notify = true;
    c.warnType = WarnTypeToKind(s.warn_type);
    if (!IsActive(c.warnType)) Fail(kFixEndedKind);
    return true;
  }
  // Other ends over a stored occurrence are always kept. A new id with a kind becomes came and
  // went, a new id without a kind gets the general kind 10, and the stored id without a kind takes
  // the stored type's kind.
  if (c.state == kStateEnded) {
    if (occurring) {
      c.notify = true;
      if (differs) {
        if (c.warnType != kStateNone) {
          c.state = kStateCameAndWent;
        } else {
          c.warnType = kStateOccurring;
        }
      } else if (c.warnType == kStateNone) {
        c.warnType = WarnTypeToKind(s.warn_type);
        if (!IsActive(c.warnType)) Fail(kFixStoredKind);
      }
      return true;
    }
    // With no stored occurrence, an end is kept and notified only for a new id.
    c.notify = differs;
    if (!differs) return false;
    if (c.warnType == kStateNone) c.warnType = kStateOccurring;
    return true;
  }
  // Over a stored occurrence with the same id, only the end is new, so the state becomes ended.
  // With no stored occurrence, the same id is dropped whenever any stored type is set.
  if (c.state == kStateCameAndWent) {
    if (occurring) {
      c.notify = true;
      if (!differs) c.state = kStateEnded;
      return true;
    }
    if (!differs && s.warn_type != 0) {
      c.notify = false;
      return false;
    }
    c.notify = true;
    return true;
  }
  // An active state over a stored occurrence is kept silently for a new id and dropped for the
  // same id. With no stored occurrence it is kept and notified.
  if (IsActive(c.state)) {
    c.notify = !occurring;
    return occurring ? differs : true;
  }
  // State 0 is kept, with notify left as the reader set it.
  return true;
}

void WarnDataFix::scaleVoltage(WarnDataCh& c, const ldx::Database::LatestLogger::Channel& s) {
  // For these value types with no stored scale slope, the value and both limit texts are divided
  // by 1000 and the unit becomes V. Empty texts stay empty.
  if (!OneOf(c.type, {144, 145, 146, 147, 148, 384, 1002}) || !s.property.scale_slope.empty()) {
    return;
  }
  for (std::u16string* text : {&c.value, &c.upperLimit, &c.lowerLimit}) {
    if (!text->empty()) *text = ThousandthsText(*text);
  }
  c.unit = u"V";
}

void WarnDataFix::localiseUnit(WarnDataCh& c) const {
  // Types 13, 14 and 269 with unit C or F get the catalogue text for that unit, and other units
  // are left as they are. With no lookup set, the unit becomes empty text.
  if (!OneOf(c.type, {13, 14, 269})) return;
  const auto text = [&](const char* key) {
    return platform::Utf8ToUtf16(m_lookup ? m_lookup(key) : std::string());
  };
  if (c.unit == u"C") {
    c.unit = text("Ldx.temperatureUnit.C");
  } else if (c.unit == u"F") {
    c.unit = text("Ldx.temperatureUnit.F");
  }
}

bool WarnDataFix::compareRemoteUnits(const WarnDataRemoteUnit& a, const WarnDataRemoteUnit& b) {
  // The alias group, when set, stands in for the group. Equal groups fall back to the name, and
  // both comparisons go by UTF-16 code unit.
  const std::u16string& groupA = a.aliasGroup.empty() ? a.group : a.aliasGroup;
  const std::u16string& groupB = b.aliasGroup.empty() ? b.group : b.aliasGroup;
  if (groupA != groupB) return groupA < groupB;
  return a.name < b.name;
}

}  // namespace korvex::warn
