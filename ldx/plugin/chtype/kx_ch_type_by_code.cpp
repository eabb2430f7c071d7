/*
 * Maps a channel type code to the address of one constant type instance with a single switch, so
 * the lookup never allocates and never fails. Several codes share an instance: 13 and 269 both
 * give CELSIUS, and 333, 334, 589 and 590 all give the one 32-bit type. Every code not listed,
 * negative ones included, falls to the null type, so the pointer is never null.
 */
#include "ldx/plugin/chtype/kx_ch_type_by_code.h"

#include "ldx/plugin/chtype/kx_ch_type_celsius.h"
#include "ldx/plugin/chtype/kx_ch_type_floating_point.h"
#include "ldx/plugin/chtype/kx_ch_type_illuminance.h"
#include "ldx/plugin/chtype/kx_ch_type_null.h"
#include "ldx/plugin/chtype/kx_ch_type_primitive.h"

namespace korvex {
namespace detail {

const KxChTypeBase* KxChTypeByCode(int code) {
  switch (code) {
    case 13:
    case 269:
      return &kKxChTypeCELSIUS;
    case 14:
      return &kKxChTypeFAHRENHEIT;
    case 208:
    case 464:
      return &kKxChTypeHUMIDITY;
    case 209:
    case 465:
      return &kKxChTypeHUMIDITY_H;
    case 65:
      return &kKxChTypeATMOSPHERIC_PRESSURE;
    case 67:
      return &kKxChTypeATMOSPHERIC_PRESSURE_H;
    case 73:
      return &kKxChTypeILLUMINANCE;
    case 329:
      return &kKxChTypeILLUMINANCE_CUMULATIVE;
    case 85:
      return &kKxChTypeUV_INTENSITY;
    case 341:
      return &kKxChTypeUV_INTENSITY_CUMULATIVE;
    case 352:
      return &kKxChTypePULSE_Plover;
    case 384:
      return &kKxChTypeVOLTAGE_Plover;
    case 77:
    case 78:
      return &kKxChTypePULSE_PipitE;
    case 333:
    case 334:
    case 589:
    case 590:
      return &kKxChTypePULSE_PipitE_CUMULATIVE;
    case 146:
      return &kKxChTypeVOLTAGE_100_MICRO_V;
    case 129:
      return &kKxChTypeCURRENT_10_MICRO_A;
    case 66:
      return &kKxChTypeCO2;
    case 154:
      return &kKxChTypeLX_100_MICRO_DB;
    case 1001:
    case 1002:
    case 1003:
      return &kKxChTypeSkua_UINT16;
    // A new code reads as the null type until a case for it is added above.
    default:
      return &kKxChTypeNull;
  }
}

}  // namespace detail
}  // namespace korvex
