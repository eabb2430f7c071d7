/*
 * Checks the code-to-type lookup in two table-driven tests: that each known code returns the
 * address of its shared constant instance and every other code the null type, and that each type
 * reports the raw size, raw limits in both widths, marker bytes and unit its callers size and
 * label a channel by.
 */
#include "ldx/plugin/chtype/kx_ch_type_by_code.h"

#include <gtest/gtest.h>

#include <vector>

#include "ldx/plugin/chtype/kx_ch_type_celsius.h"
#include "ldx/plugin/chtype/kx_ch_type_floating_point.h"
#include "ldx/plugin/chtype/kx_ch_type_illuminance.h"
#include "ldx/plugin/chtype/kx_ch_type_null.h"
#include "ldx/plugin/chtype/kx_ch_type_primitive.h"
#include "platform/utf.h"

namespace korvex {
namespace detail {
namespace {

// Pointers are compared, so a row passes only when the lookup hands back that exact constant
// object. The unknown rows hold codes beside known ones, negative codes, and 13 + 65536, which
// would land on code 13 if the code were cut to 16 bits.
TEST(KxChTypeByCode, EveryCodeSelectsItsInstance) {
  struct Case {
    int code;
    const KxChTypeBase* want;
  } cases[] = {
      {13, &kKxChTypeCELSIUS},
      {269, &kKxChTypeCELSIUS},
      {14, &kKxChTypeFAHRENHEIT},
      {208, &kKxChTypeHUMIDITY},
      {464, &kKxChTypeHUMIDITY},
      {209, &kKxChTypeHUMIDITY_H},
      {465, &kKxChTypeHUMIDITY_H},
      {65, &kKxChTypeATMOSPHERIC_PRESSURE},
      {67, &kKxChTypeATMOSPHERIC_PRESSURE_H},
      {73, &kKxChTypeILLUMINANCE},
      {329, &kKxChTypeILLUMINANCE_CUMULATIVE},
      {85, &kKxChTypeUV_INTENSITY},
      {341, &kKxChTypeUV_INTENSITY_CUMULATIVE},
      {352, &kKxChTypePULSE_Plover},
      {384, &kKxChTypeVOLTAGE_Plover},
      {77, &kKxChTypePULSE_PipitE},
      {78, &kKxChTypePULSE_PipitE},
      {333, &kKxChTypePULSE_PipitE_CUMULATIVE},
      {334, &kKxChTypePULSE_PipitE_CUMULATIVE},
      {589, &kKxChTypePULSE_PipitE_CUMULATIVE},
      {590, &kKxChTypePULSE_PipitE_CUMULATIVE},
      {146, &kKxChTypeVOLTAGE_100_MICRO_V},
      {129, &kKxChTypeCURRENT_10_MICRO_A},
      {66, &kKxChTypeCO2},
      {154, &kKxChTypeLX_100_MICRO_DB},
      {1001, &kKxChTypeSkua_UINT16},
      {1002, &kKxChTypeSkua_UINT16},
      {1003, &kKxChTypeSkua_UINT16},
      // Unknown codes, neighbours of known ones among them.
      {0, &kKxChTypeNull},
      {12, &kKxChTypeNull},
      {15, &kKxChTypeNull},
      {270, &kKxChTypeNull},
      {1000, &kKxChTypeNull},
      {1004, &kKxChTypeNull},
      {-1, &kKxChTypeNull},
      {-13, &kKxChTypeNull},
      {13 + 65536, &kKxChTypeNull},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KxChTypeByCode(c.code), c.want) << "type " << c.code;
  }
}

// The properties every caller sizes or labels a channel by, per type.
TEST(KxChTypeByCode, SizesLimitsMarkersAndUnits) {
  struct Case {
    int code;
    int raw_size;
    // Limits are held as 32-bit values so the single 4-byte type, code 333, fits the same rows;
    // for code 384 the minimum lies above the maximum in raw order.
    uint32_t min_raw, max_raw;
    std::vector<uint8_t> special;
    const char16_t* unit;
  } cases[] = {
      {13, 2, 63806, 31000, {0xEE, 0xEE}, u"\u00B0C"},
      {14, 2, 63806, 31000, {0xEE, 0xEE}, u"\u00B0F"},
      {208, 2, 63806, 31000, {0xEE, 0xEE}, u"%"},
      {209, 2, 63806, 31000, {0xEE, 0xEE}, u"%"},
      {65, 2, 0, 0xEEED, {0xEE, 0xEE}, u"hPa"},
      {67, 2, 0, 0xEEE0, {0xEE, 0xEE}, u"hPa"},
      {73, 2, 0, 0xDA4D, {0xEE, 0xEE}, u"lx"},
      {329, 2, 0, 0xFABE, {}, u"lxh"},
      {85, 2, 0, 0x99E7, {0xEE, 0xEE}, u"W/cm2"},
      {341, 2, 0, 0xEEED, {}, u"W/cm2h"},
      {352, 2, 0, 0x3FFF, {0xEE, 0xEE}, u"pulse"},
      {384, 2, 0x7FFF, 0x3FFF, {0xEE, 0xEE}, u"V"},
      {77, 2, 0, 0xEFFF, {0x02, 0xF0}, u"pulse"},
      {1001, 2, 0, 0xEFFF, {0xFF, 0xFF}, u""},
      {333, 4, 0, 0xFFFFFFFF, {}, u"pulse"},
      {146, 2, 0xF000, 0x7FFF, {0x0F, 0xF0}, u"mV"},
      {129, 2, 0xF000, 0x7FFF, {0x0F, 0xF0}, u"mA"},
      {66, 2, 0xF000, 0x7FFF, {0x00, 0xF0}, u"ppm"},
      {154, 2, 0xF000, 0x7FFF, {0x0F, 0xF0}, u"dB"},
      {0, 0, 0, 0xFFFF, {}, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.code));
    const KxChTypeBase& type = *KxChTypeByCode(c.code);
    // Every row, the code-0 null type among them, is expected to report itself usable.
    EXPECT_TRUE(type.isUsable());
    EXPECT_EQ(type.rawSize(), c.raw_size);
    EXPECT_EQ(type.minRaw32(), c.min_raw);
    EXPECT_EQ(type.maxRaw32(), c.max_raw);
    // The 16-bit limit getters are checked only for 2-byte types, because the 32-bit base throws
    // SeriousError from them.
    if (c.raw_size != 4) {
      EXPECT_EQ(type.minRaw(), c.min_raw);
      EXPECT_EQ(type.maxRaw(), c.max_raw);
    }
    EXPECT_EQ(type.specialBytes(), c.special);
    EXPECT_EQ(platform::Utf16ToUtf8(type.unitText()), platform::Utf16ToUtf8(c.unit));
    // The marker word, where there is one, must read as an error.
    if (c.special.size() == 2) {
      // The marker bytes form a little-endian word: {0x02, 0xF0} gives 0xF002, which code 77
      // counts as an error since it is at least 0xF000, and {0xEE, 0xEE} gives 0xEEEE.
      EXPECT_TRUE(type.isError(static_cast<uint16_t>(c.special[0] | c.special[1] << 8)));
    }
  }
}

}  // namespace
}  // namespace detail
}  // namespace korvex
