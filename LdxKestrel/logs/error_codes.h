// Error codes of the device-log upload and read-back. Every code is an
// ldx::Exception with sub-code 0 unless its comment says otherwise. Throw
// sites use these names, never bare numbers.
#pragma once

#include <cstdint>

namespace korvex::logs {

// --- Upload (postLogs). ---
inline constexpr int32_t kPostCheckBeforeLookup = 506000;  // timeout / stop
inline constexpr int32_t kPostNoDeviceId = 506001;
inline constexpr int32_t kPostCheckBeforeWrite = 506003;  // timeout / stop
inline constexpr int32_t kBodyMissing = 506100;
inline constexpr int32_t kBodyNegativeLength = 506101;
// The body cannot be split into frames or a frame is no ELOGS answer;
// sub-code: the failing code (frame splitter or command library).
inline constexpr int32_t kBodyUnreadable = 506102;
inline constexpr int32_t kBodyStatusNotSuccess = 506103;
inline constexpr int32_t kStoreNoConnection = 506200;
inline constexpr int32_t kStoreNoRequestTime = 506201;
// The look-up of the posted entries stored already (sub-codes: the select's).
inline constexpr int32_t kStoreHeldQuery = 506203;

// --- Read-back (GET /kestrel/app/logs/). ---
inline constexpr int32_t kGetCheckBeforeLookup = 506500;  // timeout / stop
inline constexpr int32_t kGetDeviceLookup = 506501;       // code base of DeviceID::get
inline constexpr int32_t kGetQuery = 506502;              // code base, sub-codes below
inline constexpr int32_t kGetCheckBeforeAnswer = 506503;  // timeout / stop
// Sub-codes of kGetQuery.
inline constexpr int32_t kQueryNoConnection = -1;
inline constexpr int32_t kQueryTimeRange = -11;
inline constexpr int32_t kQueryIdRange = -12;
inline constexpr int32_t kQueryBindDevice = -30;  // then -31 .. -34 in binding order

// Argument keys (ApiArgumentException with the key's name).
inline constexpr int32_t kArgSerial = 506600;
inline constexpr int32_t kArgFirstLocal = 506601;
inline constexpr int32_t kArgLastLocal = 506602;
inline constexpr int32_t kArgLocalOrder = 506603;
inline constexpr int32_t kArgFirst = 506604;
inline constexpr int32_t kArgFirstWithLocal = 506605;
inline constexpr int32_t kArgLast = 506606;
inline constexpr int32_t kArgLastWithLocal = 506607;
inline constexpr int32_t kArgFrom = 506608;
inline constexpr int32_t kArgTo = 506609;
inline constexpr int32_t kArgLimit = 506610;
// The serial at the end of the path.
inline constexpr int32_t kPathSerialLength = 506620;
inline constexpr int32_t kPathSerialNotHex = 506621;
inline constexpr int32_t kPathSerialZero = 506622;

}  // namespace korvex::logs
