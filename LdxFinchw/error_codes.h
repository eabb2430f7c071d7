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

// C3 recorded data: blocks, each raised beside the function its line names.
// The document (c3_data):
//   100200-100222  the document and its root (100200: the XML reader's code
//                  as sub-code)
//   100240-100250  the base element
//   100260-100264  the group element
//   100300-100309, 100320-100328, 100340, 100341  the remote element and the
//                  agreement of its two channels
//   100360-100367  the ch element
//   100380-100390  the current element
//   100400-100415  the record element
// The run (c3_run):
//   101005, 101006 Plugin-AdjustableTime or PluginDatabase-RecdataMaxCount
//                  below 0
// The store (c3_run_update_database):
//   101001          an action outside 1 to 6
//   101010, 101011  the device look-up: more than one device row, or no id
//   101020          not exactly one m_product row for the model and destination
//   101030          the newest index id: more than one row
//   101040-101044   reading the newest block: its statement, not exactly two
//                   rows (sub-code: the rows), rows that disagree
//   101045-101048   the merge decision: results 3, 4, 7 (sub-code 7), or
//                   another (sub-code: the result)
//   101050-101054   loading the newest block: joined block inconsistent, a
//                   channel with fewer than two records or with bad times
//   101071-101078   merging the channels: trimmed channels that disagree, or a
//                   stored block inconsistent afterwards
//   101091, 101100, 101103  the device property id and the channel property
//                   ids (101103: the code of the query)
//   101115, 101130-101140  writing t_recdata (a channel index other than 0 or
//                   1; its statement's steps)
//   101122-101124   filling a block: fewer samples than the newest block's own
//                   count, inconsistent after dropping or after appending
//   101141-101180   the updates of t_recdata_index, t_latest_device_info and
//                   t_latest_device_info_ch (their statements' steps)
//   101190          the repair of a sensor warning

}  // namespace LdxFinchw::error
