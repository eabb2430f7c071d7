// Error codes of the network-logger plug-in (ldx::Exception codes, sub-code 0
// unless a comment says otherwise).
#pragma once

#include <cstdint>

namespace LdxFinchw::error {

// Loading the plug-in's own settings.
inline constexpr int32_t kC3SaveQsz = 100000;            // missing or not "Yes"/"No"
inline constexpr int32_t kC3QszDir = 100001;             // missing or not absolute
inline constexpr int32_t kC3QszDirNotMade = 100002;      // the folder cannot be made
inline constexpr int32_t kC3SaveDB = 100003;             // missing or not "Yes"/"No"
inline constexpr int32_t kC3QszSeparateSerial = 100004;  // missing or not "Yes"/"No"
// A bad LdxFinchw-C5MailPcTimeInfo (sub-code 0), or a notification settings
// file that does not load (sub-code: the loader's result).
inline constexpr int32_t kC5MailPcTimeInfoOrNotification = 100006;

// The posted part's header lines.
inline constexpr int32_t kNoContentType = 100101;
inline constexpr int32_t kBadContentType = 100102;
inline constexpr int32_t kNoContentDisposition = 100120;
inline constexpr int32_t kDispositionBlank = 100121;
inline constexpr int32_t kDispositionNoFirstSemicolon = 100122;
inline constexpr int32_t kDispositionNotFormData = 100123;
inline constexpr int32_t kDispositionNothingAfterType = 100124;
inline constexpr int32_t kDispositionNoSecondSemicolon = 100125;
inline constexpr int32_t kDispositionNotFinchw = 100126;
inline constexpr int32_t kDispositionNothingAfterName = 100127;
inline constexpr int32_t kDispositionNoEquals = 100128;
inline constexpr int32_t kDispositionNotFilename = 100129;
inline constexpr int32_t kDispositionNoOpeningQuote = 100130;
inline constexpr int32_t kDispositionNoClosingQuote = 100131;
inline constexpr int32_t kDispositionNotFincha = 100132;

// The command head.
inline constexpr int32_t kNotOnePart = 100702;
inline constexpr int32_t kEmptyPart = 100703;
inline constexpr int32_t kHeadTooShort = 100713;
inline constexpr int32_t kHeadNoCommandMark = 100714;
inline constexpr int32_t kHeadUnknownCommand = 100715;
inline constexpr int32_t kHeadNoSerialMark = 100716;
inline constexpr int32_t kHeadNoLineEnd = 100717;

// C4 settings upload: payload lengths and firmware.
inline constexpr int32_t kC4LengthFinchb = 101400;  // models 26-28: not 610 bytes
inline constexpr int32_t kC4Length = 101401;        // other models: not 610 bytes
inline constexpr int32_t kC4LengthFinchA = 101403;  // models 29-31: not 418 bytes
inline constexpr int32_t kC4Firmware = 101410;      // firmware below the model's lowest

// C4 settings blocks (C4Data): size, channel index (0 or 1), LAN index (0-2).
inline constexpr int32_t kC4DataSize = 101801;
inline constexpr int32_t kC4ChType = 101802;
inline constexpr int32_t kC4AdjustmentSlope = 101803;
inline constexpr int32_t kC4AdjustmentIntercept = 101804;
inline constexpr int32_t kC4UpperLimitEnabled = 101805;
inline constexpr int32_t kC4LowerLimitEnabled = 101806;
inline constexpr int32_t kC4SensorWarningEnabled = 101807;
inline constexpr int32_t kC4LowerLimit = 101808;
inline constexpr int32_t kC4UpperLimit = 101809;
inline constexpr int32_t kC4JudgementTime = 101810;
inline constexpr int32_t kC4ChName = 101811;
inline constexpr int32_t kC4IsWlanEnable = 101812;
inline constexpr int32_t kC4SsidLength = 101813;
inline constexpr int32_t kC4Ssid = 101814;
inline constexpr int32_t kC4WlanSecType = 101815;
inline constexpr int32_t kC4LanSpare1 = 101816;
inline constexpr int32_t kC4LanSpare2 = 101817;
inline constexpr int32_t kC4IsDhcpEnable = 101818;
inline constexpr int32_t kC4IpAddress = 101819;
inline constexpr int32_t kC4Subnet = 101820;
inline constexpr int32_t kC4Gateway = 101821;
inline constexpr int32_t kC4Dns1 = 101822;
inline constexpr int32_t kC4Dns2 = 101823;
inline constexpr int32_t kC4SpareFlag1 = 9999;  // C4Data has no such flag
// C4DataFinchA.
inline constexpr int32_t kC4FinchANullStart = 102200;
inline constexpr int32_t kC4FinchANullEnd = 102201;
inline constexpr int32_t kC4FinchASize = 102202;
inline constexpr int32_t kC4FinchASpare1 = 102205;
inline constexpr int32_t kC4FinchARecStartMode = 102206;
inline constexpr int32_t kC4FinchALan = 102208;  // sub-code: the index asked for

// The request line's method is neither GET nor POST.
inline constexpr int32_t kBadMethod = 101900;
// Anything thrown outside the ldx::Exception family.
inline constexpr int32_t kUnexpected = 101999;

// The settings-first rule: the device lookup of a FinchA logger failed.
inline constexpr int32_t kNeedSettingsDeviceLookup = 500400;

}  // namespace LdxFinchw::error
