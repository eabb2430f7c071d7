// Result codes of the notification settings (model, file and legacy record).
// They are returned as results, or raised as the decimal text of a
// std::runtime_error inside the reader, and reported to the operator: keep
// every value.
#pragma once

#include <cstdint>

namespace ldx {
namespace NotificationCode {

// Saving.
inline constexpr int32_t kSaveNoPath = 6500;
inline constexpr int32_t kSaveCannotCreate = 6502;   // also: cannot be put in place
inline constexpr int32_t kSaveWriteFailed = 6503;
inline constexpr int32_t kSaveScrambleNoMemory = 6511;
inline constexpr int32_t kSaveScrambleTooSmall = 6512;
inline constexpr int32_t kSaveRuntimeError = 6519;   // a runtime error without a decimal text

// Loading.
inline constexpr int32_t kLoadNoPath = 6530;
inline constexpr int32_t kLoadCannotOpen = 6531;
inline constexpr int32_t kLoadDescrambleNoMemory = 6541;
inline constexpr int32_t kLoadDescrambleTooSmall = 6542;
inline constexpr int32_t kLoadWrongKeys = 6543;      // not a settings file of these keys
inline constexpr int32_t kLoadBadChecksum = 6544;    // a damaged file
inline constexpr int32_t kLoadNotJson = 6547;        // neither JSON text nor a legacy record
inline constexpr int32_t kLoadWrongVersion = 6548;
inline constexpr int32_t kLoadRuntimeError = 6549;   // a runtime error without a decimal text
inline constexpr int32_t kLoadNotObject = 6560;
inline constexpr int32_t kLoadNoVersion = 6561;

// The JSON form of the model (fromJson).
inline constexpr int32_t kJsonNotObject = 6565;
inline constexpr int32_t kJsonNoVersion = 6566;
inline constexpr int32_t kJsonVersionNot2 = 6567;
inline constexpr int32_t kJsonNoSettings = 6568;
inline constexpr int32_t kJsonSmtpAddr = 6570;
inline constexpr int32_t kJsonSmtpPort = 6571;
inline constexpr int32_t kJsonMailAuth = 6572;
inline constexpr int32_t kJsonPop3Addr = 6573;
inline constexpr int32_t kJsonUser = 6574;
inline constexpr int32_t kJsonPwd = 6575;
inline constexpr int32_t kJsonMailFrom = 6576;
inline constexpr int32_t kJsonMailFromName = 6577;
inline constexpr int32_t kJsonNoRules = 6578;
inline constexpr int32_t kJsonRuleNotObject = 6580;
inline constexpr int32_t kJsonEnable = 6581;
inline constexpr int32_t kJsonMailTo = 6582;
inline constexpr int32_t kJsonMailToElement = 6584;
inline constexpr int32_t kJsonMailCc = 6585;
inline constexpr int32_t kJsonMailCcElement = 6587;
inline constexpr int32_t kJsonMailBcc = 6588;
inline constexpr int32_t kJsonMailBccElement = 6590;
inline constexpr int32_t kJsonSubject = 6591;
inline constexpr int32_t kJsonBody = 6592;
inline constexpr int32_t kJsonBattery = 6593;
inline constexpr int32_t kJsonComm = 6594;
inline constexpr int32_t kJsonCh = 6595;
inline constexpr int32_t kJsonExtPs = 6596;
inline constexpr int32_t kJsonInput = 6597;

// The legacy record.
inline constexpr int32_t kLegacyNoRecord = 6600;
inline constexpr int32_t kLegacyWrongLength = 6601;

}  // namespace NotificationCode
}  // namespace ldx
