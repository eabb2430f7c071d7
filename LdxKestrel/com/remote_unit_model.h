// Model codes and channel counts of remote units.
//
// For most remote units the model code follows from the serial alone
// (korvex::ModelCodeFromSerial); for the families 21, 97 and 258 the
// sub-type byte of the unit's registration record picks the member. The
// number of channels follows from the model code. Pure functions;
// thread-safe.
#pragma once

#include <cstdint>

// The model code of a remote unit: the serial's code, refined by `subType`
// for 21 (177-181 give 260-264), 97 (161-165 give 265-269) and 258 (161-166
// give 270-275). Any other sub-type, and any other code, leave the serial's
// code. Never fails.
int ModelCodeFromSerialAndType(uint32_t serial, uint8_t subType);

// The number of channels of `modelCode`: 0 (63, 276), 1 (64, 65, 92, 93,
// 265-268, 270-273, 275), 2 (66, 94, 99, 259, 269, 274), 3 (98), 6 (96).
// Throws ldx::Exception(errorCode, 0) for any other model code.
// Note the order: the caller's error code comes first.
int ChannelCountFromModelCode(int errorCode, int modelCode);
