// Codes of the host pieces and the plug-in options (ldx::Exception codes,
// sub-code 0). A library's OnAfterLoadLibrary returns the load codes to the
// host, where they tell the operator which setting is wrong.
#pragma once

#include <cstdint>

namespace ldx::option_error {

// A library needs the host and holds none (or the host gives no reader).
inline constexpr int32_t kNoHostForSetting = 1401;
inline constexpr int32_t kNoHostForMessage = 1402;
inline constexpr int32_t kNoHostForDatabase = 1403;

inline constexpr int32_t kNullHost = 1410;        // loadBase with a null host
inline constexpr int32_t kTimeout = 1411;         // Plugin-Timeout absent or not an integer
inline constexpr int32_t kAdjustableTime = 1412;  // Plugin-AdjustableTime absent or not an integer
inline constexpr int32_t kAdjustableTimeNegative = 1413;  // Plugin-AdjustableTime below 0
inline constexpr int32_t kCompanyMissing = 1414;          // Plugin-Company absent
inline constexpr int32_t kCompanyEmpty = 1415;            // Plugin-Company empty
inline constexpr int32_t kLanguageMissing = 1416;         // Plugin-Language absent
inline constexpr int32_t kLanguageEmpty = 1417;           // Plugin-Language empty
inline constexpr int32_t kSrvMyDocDirMissing = 1418;      // Plugin-SrvMyDoc-Dir absent
inline constexpr int32_t kSrvMyDocDirEmpty = 1419;        // Plugin-SrvMyDoc-Dir empty
inline constexpr int32_t kRecdataMaxCount =
    1420;  // PluginDatabase-RecdataMaxCount absent or not an integer
inline constexpr int32_t kRecdataMaxCountNotPositive =
    1421;  // PluginDatabase-RecdataMaxCount not above 0
inline constexpr int32_t kNotificationSettingsMissing = 1422;  // Plugin-NotificationSettings absent
inline constexpr int32_t kNotificationSettingsEmpty = 1423;    // Plugin-NotificationSettings empty

}  // namespace ldx::option_error
