/*
 * Builds the t_ch_property row for one channel of a remote unit from its registration record.
 * MakeChPropertyRows switches on the record's type byte, uses As to confirm the object is the
 * matching record class, and hands it to that family's builder. Each builder first calls StartRow,
 * which checks the channel against the count for the unit's model code and blanks the name and
 * scale, then fills in interval, type and limits; the PipitE builder may also parse scale text.
 * Every failure leaves through Fail as ldx::Exception with sub-code 0.
 */
#include "LdxKestrel/com/ch_property_rows.h"

#include <charconv>
#include <string>
#include <vector>

#include "LdxKestrel/com/error_codes.h"
#include "LdxKestrel/com/remote_unit_model.h"
#include "ldx/core/exception.h"
#include "ldx/core/json_helpers.h"
#include "ldx/plugin/base/number_text.h"
#include "ldx/plugin/base/text_split.h"

using namespace korvex::com;
using namespace korvex::com::KestrelB;
using Row = ldx::Database::t_ch_property::Row;

namespace {

// Being [[noreturn]] lets MakeChPropertyRows end on Fail without a return statement.
[[noreturn]] void Fail(int32_t code) { throw ldx::Exception(code, 0); }

// Steps every builder starts with: the channel must exist for the unit's
// model; a row with the name empty and the scale at its defaults.
Row StartRow(const RegInfoV2RemoteUnit& unit, int channel, int32_t model_code_error,
             int32_t channel_error, int* model_code = nullptr) {
  // The model code comes from the serial and sub-type, not from the record class.
  const int code = ModelCodeFromSerialAndType(unit.serial(), unit.subType());
  const int channels = ChannelCountFromModelCode(model_code_error, code);
  // Channels are counted from 1, so with a channel count of 2, both 0 and 3 fail with the family's
  // channel code.
  if (channel < 1 || channel > channels) Fail(channel_error);
  // Only PipitERow asks for the code, to choose how its scale is handled.
  if (model_code) *model_code = code;
  Row row;
  row.name = std::string();
  row.scale_slope = std::string();
  row.scale_intercept = std::string();
  row.scale_significant_digits = 0;
  row.scale_significant_unit = std::string();
  return row;
}

// A switched-off limit is stored as raw 0 whatever the record holds; for example, upper_on false
// with upper 500 gives enabled 0 and raw 0.
void SetLimits(Row& row, bool upper_on, uint16_t upper, bool lower_on, uint16_t lower) {
  row.upper_limit_is_enabled = upper_on ? 1 : 0;
  row.upper_limit_raw = upper_on ? upper : 0u;
  row.lower_limit_is_enabled = lower_on ? 1 : 0;
  row.lower_limit_raw = lower_on ? lower : 0u;
}

Row PipitARow(const RegInfoV2RemoteUnitPipitA& unit, int channel) {
  Row row = StartRow(unit, channel, kChPropPipitAModel, kChPropPipitAChannel);
  // Record getters take a zero-based index, so channel 1 reads index 0.
  const int i = channel - 1;
  row.interval = unit.interval();
  row.type = unit.getChType(i);
  SetLimits(row, unit.isUpperLimitOn(i), unit.getUpperLimit(i), unit.isLowerLimitOn(i),
            unit.getLowerLimit(i));
  return row;
}

// Model codes whose PipitE scale text is read, and those that have none.
bool HasScale(int model_code) {
  switch (model_code) {
    case 267: case 268: case 269: case 272: case 273: case 274: case 275:
      return true;
  }
  return false;
}

bool HasRowsWithoutScale(int model_code) {
  switch (model_code) {
    case 63: case 64: case 65: case 66: case 92: case 93: case 94: case 96: case 98: case 99:
    case 259: case 265: case 266: case 270: case 271: case 276:
      return true;
  }
  return false;
}

// The four scale lines of `channel` (lines 1-4, or 5-8 for channel 2) into
// the row's scale columns.
void ApplyScale(Row& row, const std::string& text, int channel) {
  // An empty text leaves the blank scale from StartRow.
  if (text.empty()) return;
  const std::vector<std::string> lines = korvex::Split(text.c_str(), '\n');
  if (lines.size() < 4) Fail(kChPropScaleLines);
  size_t first = 0;
  if (channel == 2) {
    if (lines.size() < 8) Fail(kChPropScaleLines2);
    first = 4;
  }
  const std::string& slope = lines[first];
  const std::string& intercept = lines[first + 1];
  const std::string& digits = lines[first + 2];
  const std::string& unit = lines[first + 3];
  // A blank slope means no scale, but then the other three lines must be blank too: "\n1\n\n"
  // fails because the intercept line is not empty.
  if (slope.empty()) {
    if (!intercept.empty() || !digits.empty() || !unit.empty()) Fail(kChPropScaleNotBlank);
    return;
  }
  if (!korvex::IsDecimalNumber(slope)) Fail(kChPropScaleSlope);
  if (intercept.empty()) Fail(kChPropScaleInterceptEmpty);
  if (!korvex::IsDecimalNumber(intercept)) Fail(kChPropScaleIntercept);
  if (digits.empty()) Fail(kChPropScaleDigitsEmpty);
  if (!korvex::IsDigits(digits.c_str())) Fail(kChPropScaleDigits);
  // All digits, but it must also fit the column: a count beyond 32 bits is
  // no count of digits.
  int32_t digit_count = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), digit_count);
  // With "5000000000", IsDigits passes but from_chars reports out of range; the end check rejects
  // any text only partly consumed.
  if (ec != std::errc() || end != digits.data() + digits.size()) Fail(kChPropScaleDigits);
  // Nothing is written until all checks pass. The unit line itself is never checked, so an empty
  // unit is stored as it is.
  row.scale_slope = slope;
  row.scale_intercept = intercept;
  row.scale_significant_digits = digit_count;
  row.scale_significant_unit = unit;
}

Row PipitERow(const RegInfoV2RemoteUnitPipitE& unit, int channel) {
  int model_code = 0;
  Row row = StartRow(unit, channel, kChPropPipitEModel, kChPropPipitEChannel, &model_code);
  if (channel == 2) {
    // The cumulative count of the same input: no fields of its own.
    constexpr uint8_t kPulseTypeWithTotal = 78;
    row.interval = 0;
    // A channel-1 type byte of 78 gives 590; any other value gives 589.
    row.type = unit.getChType() == kPulseTypeWithTotal ? 590 : 589;
    SetLimits(row, false, 0, false, 0);
  } else {
    row.interval = unit.interval();
    row.type = unit.getChType();
    SetLimits(row, unit.isUpperLimitOn(), unit.getUpperLimit(), unit.isLowerLimitOn(),
              unit.getLowerLimit());
  }
  // Codes in HasScale read the text, and codes in HasRowsWithoutScale keep the blank scale. Any
  // other code fails here, even though StartRow accepted the channel.
  if (HasScale(model_code)) {
    // The channel is passed on so that channel 2 takes the second group of four lines.
    ApplyScale(row, unit.scaleText(), channel);
  } else if (!HasRowsWithoutScale(model_code)) {
    Fail(kChPropPipitENoRows);
  }
  return row;
}

Row PipitMRow(const RegInfoV2RemoteUnitPipitM& unit, int channel) {
  Row row = StartRow(unit, channel, kChPropPipitMModel, kChPropPipitMChannel);
  const int i = channel - 1;
  if (channel >= 5) {
    // Integrated illuminance and ultraviolet: an upper limit only.
    row.interval = 0;
    // Channel 5 gets 329, and any higher channel that StartRow allowed gets 341.
    row.type = channel == 5 ? 329 : 341;
    // The lower limit is forced off for these channels.
    SetLimits(row, unit.isUpperLimitOn(i), unit.getUpperLimit(i), false, 0);
  } else {
    row.interval = unit.interval();
    row.type = unit.getChType(i);
    SetLimits(row, unit.isUpperLimitOn(i), unit.getUpperLimit(i), unit.isLowerLimitOn(i),
              unit.getLowerLimit(i));
  }
  return row;
}

Row PipitNRow(const RegInfoV2RemoteUnitPipitN& unit, int channel) {
  Row row = StartRow(unit, channel, kChPropPipitNModel, kChPropPipitNChannel);
  const int i = channel - 1;
  row.interval = unit.interval();
  row.type = unit.getChType(i);
  SetLimits(row, unit.isUpperLimitOn(i), unit.getUpperLimit(i), unit.isLowerLimitOn(i),
            unit.getLowerLimit(i));
  return row;
}

template <class Record>
const Record& As(const RegInfoV2RemoteUnit& unit, int32_t mismatch_code) {
  // Checking the cast turns a type byte that disagrees with the object's class into the family's
  // own error code rather than a crash.
  const auto* record = dynamic_cast<const Record*>(&unit);
  if (!record) Fail(mismatch_code);
  return *record;
}

}  // namespace

// Any type byte other than these four falls through to kChPropNoChannels.
Row MakeChPropertyRows(const RegInfoV2RemoteUnit& unit, int channel) {
  switch (unit.type()) {
    case kPipitAType:
      return PipitARow(As<RegInfoV2RemoteUnitPipitA>(unit, kChPropPipitAClass), channel);
    case kPipitEType:
      return PipitERow(As<RegInfoV2RemoteUnitPipitE>(unit, kChPropPipitEClass), channel);
    case kPipitMType:
      return PipitMRow(As<RegInfoV2RemoteUnitPipitM>(unit, kChPropPipitMClass), channel);
    case kPipitNType:
      return PipitNRow(As<RegInfoV2RemoteUnitPipitN>(unit, kChPropPipitNClass), channel);
  }
  Fail(kChPropNoChannels);
}
