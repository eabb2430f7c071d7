// The per-model rules of IsChannelSettingChanged. Each rule checks its
// records and the channel before it reads a field, so the records' own
// per-channel reads never fail here.
#include "LdxKestrel/com/remote_unit_model.h"
#include "LdxKestrel/settings/error_codes.h"
#include "LdxKestrel/settings/settings_remote_unit_info.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/db/model_code.h"

using namespace korvex::com::KestrelB;
namespace codes = korvex::settings;

namespace {

// [[noreturn]] lets the rule checks and switch defaults end in Fail without a return path after
// them.
[[noreturn]] void Fail(int32_t code) { throw ldx::Exception(code, 0); }

// The fields of one channel that decide its property row. Limits count only
// where the old record's switch is on.
struct ChannelFields {
  // hasType and hasLower start true. A reader clears them for a channel that lacks a type or lower
  // limit, so FieldsDiffer skips those fields.
  bool hasType = true;
  uint8_t type = 0;
  bool upperOn = false;
  bool hasLower = true;
  bool lowerOn = false;
  uint16_t upper = 0;
  uint16_t lower = 0;
};

// Any difference returns true. Limits count only where the old switch is on. Example: old and new
// both have upperOn false, with upper 100 versus 200, so there is no change. If the new upperOn
// were true, the switch check would report a change.
bool FieldsDiffer(uint16_t oldInterval, uint16_t newInterval, const ChannelFields& o,
                  const ChannelFields& n) {
  if (oldInterval != newInterval) return true;
  if (o.hasType && o.type != n.type) return true;
  if (o.upperOn != n.upperOn) return true;
  if (o.hasLower && o.lowerOn != n.lowerOn) return true;
  if (o.upperOn && o.upper != n.upper) return true;
  if (o.hasLower && o.lowerOn && o.lower != n.lower) return true;
  return false;
}

// index is 0-based; the rule passes channel - 1.
ChannelFields ReadPipitA(const RegInfoV2RemoteUnitPipitA& r, int index) {
  return {true,
          r.getChType(index),
          r.isUpperLimitOn(index),
          true,
          r.isLowerLimitOn(index),
          r.getUpperLimit(index),
          r.getLowerLimit(index)};
}

// Serials must match. The model code from the serial sets the channel count: 64, 65, 92 and 93
// allow channel 1; 66, 94, 99 and 259 allow channels 1 and 2; any other model throws.
bool PipitARule(int channel, const RegInfoV2RemoteUnitPipitA& o,
                const RegInfoV2RemoteUnitPipitA& n) {
  if (o.serial() != n.serial()) Fail(codes::kPipitASerials);
  switch (korvex::ModelCodeFromSerial(o.serial())) {
    case 64:
    case 65:
    case 92:
    case 93:
      if (channel != 1) Fail(codes::kPipitAChannel1);
      break;
    case 66:
    case 94:
    case 99:
    case 259:
      if (channel != 1 && channel != 2) Fail(codes::kPipitAChannel12);
      break;
    default:
      Fail(codes::kPipitAModel);
  }
  return FieldsDiffer(o.interval(), n.interval(), ReadPipitA(o, channel - 1),
                      ReadPipitA(n, channel - 1));
}

ChannelFields ReadPipitE(const RegInfoV2RemoteUnitPipitE& r) {
  return {true,
          r.getChType(),
          r.isUpperLimitOn(),
          true,
          r.isLowerLimitOn(),
          r.getUpperLimit(),
          r.getLowerLimit()};
}

// A subtype change counts as a change even before the model is checked. The model must lie in
// 265-275, and only 269 and 274 accept channel 2.
bool PipitERule(int channel, const RegInfoV2RemoteUnitPipitE& o,
                const RegInfoV2RemoteUnitPipitE& n) {
  if (o.serial() != n.serial()) Fail(codes::kPipitESerials);
  if (o.subType() != n.subType()) return true;
  const int model = ModelCodeFromSerialAndType(o.serial(), o.subType());
  if (model < 265 || model > 275) Fail(codes::kPipitEModel);
  if (model == 269 || model == 274) {
    if (channel != 1 && channel != 2) Fail(codes::kPipitEChannel12);
  } else if (channel != 1) {
    Fail(codes::kPipitEChannel1);
  }
  if (o.interval() != n.interval()) return true;
  // Channel 2 follows the type of channel 1: only the interval and the scale
  // text describe it.
  if (channel == 1 && FieldsDiffer(0, 0, ReadPipitE(o), ReadPipitE(n))) return true;
  // Only models 267-269 and 272-275 compare the scale text. For 265, 266, 270 and 271 the interval
  // and channel-1 fields decide alone.
  const bool hasScale = (model >= 267 && model <= 269) || (model >= 272 && model <= 275);
  return hasScale && o.scaleText() != n.scaleText();
}

// Channels 1-4 (index 0-3) read every field. For channel 5 (index 4), only the upper limit is
// read; type and lower stay 0 and are excluded by hasType and hasLower.
ChannelFields ReadPipitM(const RegInfoV2RemoteUnitPipitM& r, int index) {
  ChannelFields f;
  const bool full = index < 4;  // channels 5 and 6 carry only an upper limit
  f.hasType = full;
  f.hasLower = full;
  if (full) {
    f.type = r.getChType(index);
    f.lowerOn = r.isLowerLimitOn(index);
    f.lower = r.getLowerLimit(index);
  }
  f.upperOn = r.isUpperLimitOn(index);
  f.upper = r.getUpperLimit(index);
  return f;
}

// Accepts model 96 only, with channels 1 to 6. Channel 6 becomes index 5, an upper-limit-only
// channel.
bool PipitMRule(int channel, const RegInfoV2RemoteUnitPipitM& o,
                const RegInfoV2RemoteUnitPipitM& n) {
  if (o.serial() != n.serial()) Fail(codes::kPipitMSerials);
  if (korvex::ModelCodeFromSerial(o.serial()) != 96) Fail(codes::kPipitMModel);
  if (channel < 1 || channel > 6) Fail(codes::kPipitMChannel);
  return FieldsDiffer(o.interval(), n.interval(), ReadPipitM(o, channel - 1),
                      ReadPipitM(n, channel - 1));
}

ChannelFields ReadPipitN(const RegInfoV2RemoteUnitPipitN& r, int index) {
  return {true,
          r.getChType(index),
          r.isUpperLimitOn(index),
          true,
          r.isLowerLimitOn(index),
          r.getUpperLimit(index),
          r.getLowerLimit(index)};
}

// Accepts model 98 only, with channels 1 to 3, and compares every field of the chosen channel.
bool PipitNRule(int channel, const RegInfoV2RemoteUnitPipitN& o,
                const RegInfoV2RemoteUnitPipitN& n) {
  if (o.serial() != n.serial()) Fail(codes::kPipitNSerials);
  if (korvex::ModelCodeFromSerial(o.serial()) != 98) Fail(codes::kPipitNModel);
  if (channel < 1 || channel > 3) Fail(codes::kPipitNChannel);
  return FieldsDiffer(o.interval(), n.interval(), ReadPipitN(o, channel - 1),
                      ReadPipitN(n, channel - 1));
}

// Only checks the serials, model 63 or 276 and channel 1. When these pass, it always reports no
// change.
bool PipitPRule(int channel, const RegInfoV2RemoteUnitPipitP& o,
                const RegInfoV2RemoteUnitPipitP& n) {
  if (o.serial() != n.serial()) Fail(codes::kPipitPSerials);
  const uint32_t model = korvex::ModelCodeFromSerial(o.serial());
  if (model != 63 && model != 276) Fail(codes::kPipitPModel);
  if (channel != 1) Fail(codes::kPipitPChannel);
  return false;
}

// Both records as `Record`, old first; the codes name the failing side.
template <class Record>
std::pair<const Record&, const Record&> Cast(const RegInfoV2RemoteUnit& o,
                                             const RegInfoV2RemoteUnit& n, int32_t oldCode,
                                             int32_t newCode) {
  // The old record is cast first, so when neither record is of the type, the old side's code is
  // thrown.
  const auto* oldRecord = dynamic_cast<const Record*>(&o);
  if (oldRecord == nullptr) Fail(oldCode);
  const auto* newRecord = dynamic_cast<const Record*>(&n);
  if (newRecord == nullptr) Fail(newCode);
  // The pair holds references into the caller's records and is valid only while they live.
  return {*oldRecord, *newRecord};
}

}  // namespace

// Returns whether the given 1-based channel's property-deciding fields differ. Both records must
// share serial and type. The type picks the concrete record class and its rule, and an unknown
// type throws 507069.
bool IsChannelSettingChanged(int channel, const RegInfoV2RemoteUnit& oldRecord,
                             const RegInfoV2RemoteUnit& newRecord) {
  if (oldRecord.serial() != newRecord.serial()) Fail(codes::kChannelRecordSerials);
  if (oldRecord.type() != newRecord.type()) Fail(codes::kChannelRecordTypes);
  switch (oldRecord.type()) {
    case kPipitAType: {
      auto [o, n] = Cast<RegInfoV2RemoteUnitPipitA>(oldRecord, newRecord, codes::kOldNotPipitA,
                                                    codes::kNewNotPipitA);
      return PipitARule(channel, o, n);
    }
    case kPipitEType: {
      auto [o, n] = Cast<RegInfoV2RemoteUnitPipitE>(oldRecord, newRecord, codes::kOldNotPipitE,
                                                    codes::kNewNotPipitE);
      return PipitERule(channel, o, n);
    }
    case kPipitMType: {
      auto [o, n] = Cast<RegInfoV2RemoteUnitPipitM>(oldRecord, newRecord, codes::kOldNotPipitM,
                                                    codes::kNewNotPipitM);
      return PipitMRule(channel, o, n);
    }
    case kPipitNType: {
      auto [o, n] = Cast<RegInfoV2RemoteUnitPipitN>(oldRecord, newRecord, codes::kOldNotPipitN,
                                                    codes::kNewNotPipitN);
      return PipitNRule(channel, o, n);
    }
    case kPipitPType: {
      auto [o, n] = Cast<RegInfoV2RemoteUnitPipitP>(oldRecord, newRecord, codes::kOldNotPipitP,
                                                    codes::kNewNotPipitP);
      return PipitPRule(channel, o, n);
    }
    default:
      Fail(codes::kUnknownRecordType);
  }
}
