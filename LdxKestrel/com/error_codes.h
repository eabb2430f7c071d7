// Error codes of the base-unit command library.
//
// Two families live side by side. korvex::com::ComLibException carries the
// small codes of the command library itself (frame reading, command checks,
// registration blocks); ldx::Exception carries the codes that the plug-in's
// request handlers report (frame sequences of a request body, channel
// property rows). Throw sites use these names, never bare numbers.
#pragma once

#include <cstdint>

namespace korvex::com {

// --- ComLibException codes of Tcmd::parseFrame; the sub-code is the failure
// kind of the frame reader, payload parser or STATUS reader. ---
inline constexpr int32_t kCmdFrameError = 1;    // frame envelope malformed
inline constexpr int32_t kCmdPayloadError = 2;  // payload (name, parameters) malformed
inline constexpr int32_t kCmdNameMismatch = 3;  // answer names another command
inline constexpr int32_t kCmdStatusError = 4;   // STATUS absent or malformed

// Tcmd::makeTcmdPrmsFrame: a length does not fit the 16-bit field of a
// width-'2' frame. Sub-code kFrameValueTooLong or kFramePayloadTooLong.
inline constexpr int32_t kCmdFrameTooLong = 5;
inline constexpr int32_t kFrameValueTooLong = 1;
inline constexpr int32_t kFramePayloadTooLong = 2;

// CmdELOGS: an event-log record whose length byte cannot hold the record
// head (below 12). Sub-code: the length byte.
inline constexpr int32_t kCmdLogRecordTooShort = 6;

// Tcmd::fromJson results (returned, not thrown).
inline constexpr int32_t kJsonNotObject = -1;
inline constexpr int32_t kJsonCmdNotString = -2;
inline constexpr int32_t kJsonCmdMismatch = -3;
inline constexpr int32_t kJsonStatusError = -4;       // sub-code: STATUS failure kind
inline constexpr int32_t kJsonNumberNotIntegral = 20;  // or outside the 32-bit range
inline constexpr int32_t kJsonArrayNotNumber = 30;
inline constexpr int32_t kJsonArrayNotIntegral = 31;
inline constexpr int32_t kJsonArrayNotByte = 32;
inline constexpr int32_t kJsonValueType = 40;  // null, boolean or object

// CmdRVGRP group data (ArgException IllegalValue "RVGRP.data").
inline constexpr int32_t kGroupDataTooShort = -1;
inline constexpr int32_t kGroupDataMagic = -2;
inline constexpr int32_t kGroupDataVersion = -3;
inline constexpr int32_t kGroupNameLengthPastEnd = -4;
inline constexpr int32_t kGroupNamePastEnd = -5;
inline constexpr int32_t kGroupCountPastEnd = -6;
inline constexpr int32_t kGroupValuePastEnd = -7;

// --- Registration blocks. ---
// A step of the registration parser in an impossible situation, or a block
// whose size is not its class's fixed length (PipitE: not that of its form).
inline constexpr int32_t kRegInfoStructure = 9999;

// validate(): each block kind has a base; +0 image length, +1 size field,
// +2 type byte, +3 reserved bytes not zero, then the kind's own rules.
inline constexpr int32_t kValidateHeader = 10100;     // +3 group count, +4 version
inline constexpr int32_t kValidateGroup = 10150;      // +3 repeater count, +4 remote-unit count
inline constexpr int32_t kValidateRepeater = 10200;   // +4 byte 13 not below 8
inline constexpr int32_t kValidatePipitA = 10300;
inline constexpr int32_t kValidatePipitE = 10400;
inline constexpr int32_t kValidatePipitM = 10500;
inline constexpr int32_t kValidatePipitN = 10600;
inline constexpr int32_t kValidatePipitP = 10700;

// Per-channel reads of a channel index without a field.
inline constexpr int32_t kPipitAChannelField = 10212;
inline constexpr int32_t kPipitMChType = 10511;
inline constexpr int32_t kPipitMLowerLimit = 10518;
inline constexpr int32_t kPipitMUpperLimit = 10520;
inline constexpr int32_t kPipitMLowerSwitch = 10522;
inline constexpr int32_t kPipitMUpperSwitch = 10524;
inline constexpr int32_t kPipitNChType = 10611;
inline constexpr int32_t kPipitNLowerLimit = 10618;
inline constexpr int32_t kPipitNUpperLimit = 10620;
inline constexpr int32_t kPipitNLowerSwitch = 10622;
inline constexpr int32_t kPipitNUpperSwitch = 10624;

// --- ldx::Exception codes of the frame-sequence parser (TcmdFramsParser). ---
inline constexpr int32_t kFramsNullBody = 500300;
inline constexpr int32_t kFramsEmptyBody = 500301;
inline constexpr int32_t kFramsShortFrame = 500302;      // fewer than 4 bytes left
inline constexpr int32_t kFramsNotWidth2 = 500303;       // not 'T' '2'
inline constexpr int32_t kFramsFramePastEnd = 500304;    // declared length past the body
inline constexpr int32_t kFramsNoName = 500305;          // no ':' in payload or checksum
inline constexpr int32_t kFramsRsetfPayload = 500310;    // sub-code: payload failure kind
inline constexpr int32_t kFramsRsetfOffset = 500311;     // OFFSET absent or not a number
inline constexpr int32_t kFramsRsetfData = 500312;       // DATA absent
inline constexpr int32_t kFramsRsetfGap = 500313;        // OFFSET differs from bytes so far

// --- ldx::Exception codes of MakeChPropertyRows. ---
inline constexpr int32_t kChPropPipitAModel = 507100;     // model code without channel count
inline constexpr int32_t kChPropPipitAChannel = 507101;   // channel out of range
inline constexpr int32_t kChPropPipitEModel = 507110;
inline constexpr int32_t kChPropPipitEChannel = 507111;
inline constexpr int32_t kChPropPipitENoRows = 507112;    // model code without channel rows
inline constexpr int32_t kChPropScaleLines = 507113;      // fewer than 4 lines
inline constexpr int32_t kChPropScaleLines2 = 507114;     // fewer than 8 lines for channel 2
inline constexpr int32_t kChPropScaleNotBlank = 507115;   // first line empty, another not
inline constexpr int32_t kChPropScaleSlope = 507116;      // slope not a decimal number
inline constexpr int32_t kChPropScaleInterceptEmpty = 507117;
inline constexpr int32_t kChPropScaleIntercept = 507118;  // not a decimal number
inline constexpr int32_t kChPropScaleDigitsEmpty = 507119;
inline constexpr int32_t kChPropScaleDigits = 507120;     // not all digits
inline constexpr int32_t kChPropPipitMModel = 507130;
inline constexpr int32_t kChPropPipitMChannel = 507131;
inline constexpr int32_t kChPropPipitNModel = 507140;
inline constexpr int32_t kChPropPipitNChannel = 507141;
inline constexpr int32_t kChPropPipitAClass = 507151;     // type byte and class disagree
inline constexpr int32_t kChPropPipitEClass = 507152;
inline constexpr int32_t kChPropPipitMClass = 507153;
inline constexpr int32_t kChPropPipitNClass = 507154;
inline constexpr int32_t kChPropNoChannels = 507155;      // PipitP or unknown type

}  // namespace korvex::com
