/*
 * Derives a remote unit's model code from its serial plus its registration sub-type, and its
 * channel count from that model code.
 */
#include "LdxKestrel/com/remote_unit_model.h"

#include "ldx/core/exception.h"
#include "ldx/plugin/db/model_code.h"

namespace {

// A family whose members are told apart by consecutive sub-types.
struct Family {
  int code;
  uint8_t first_sub_type;
  uint8_t last_sub_type;
  int first_member;
};

// These entries are searched in order, and the first family whose code matches decides the result.
constexpr Family kFamilies[] = {
    {21, 177, 181, 260},
    {97, 161, 165, 265},
    {258, 161, 166, 270},
};

}  // namespace

int ModelCodeFromSerialAndType(uint32_t serial, uint8_t subType) {
  const int code = static_cast<int>(korvex::ModelCodeFromSerial(serial));
  for (const Family& family : kFamilies) {
    if (code != family.code) continue;
    // A matching family with a sub-type outside its range keeps the serial's code and tries no
    // later family.
    if (subType < family.first_sub_type || subType > family.last_sub_type) return code;
    // Members are numbered on from first_member: code 97 with sub-type 163 gives 265 + (163 - 161)
    // = 267.
    return family.first_member + (subType - family.first_sub_type);
  }
  return code;
}

int ChannelCountFromModelCode(int errorCode, int modelCode) {
  switch (modelCode) {
    case 63: case 276:
      return 0;
    case 64: case 65: case 92: case 93:
    case 265: case 266: case 267: case 268:
    case 270: case 271: case 272: case 273: case 275:
      return 1;
    case 66: case 94: case 99: case 259: case 269: case 274:
      return 2;
    case 98:
      return 3;
    case 96:
      return 6;
  }
  // Only a model code not listed above reaches this line, and the sub-code is 0.
  throw ldx::Exception(errorCode, 0);
}
