// Codes of the base-unit plug-in's frame: its options, the request factory,
// the device services, the firmware gate and the two operation requests
// (ldx::Exception codes; sub-code 0 unless a function says otherwise).
#pragma once

#include <cstdint>

namespace korvex::kestrel {

// Options, returned by OnAfterLoadLibrary.
inline constexpr int32_t kOptionRecSave = 500000;            // LdxKestrel-RecSave
inline constexpr int32_t kOptionRecSaveQuail = 500001;       // LdxKestrel-RecSaveQuail
inline constexpr int32_t kOptionRecDir = 500004;             // LdxKestrel-RecDir
inline constexpr int32_t kOptionRecDirNotMade = 500005;      // the folder cannot be made
inline constexpr int32_t kOptionRecSeparateSerial = 500008;  // LdxKestrel-RecSeparateSerial
inline constexpr int32_t kOptionNotificationSettings = 500009;  // sub-code: the reader's

// Request factory.
inline constexpr int32_t kFactoryNoBytes = 500100;
inline constexpr int32_t kFactoryNoEnd = 500101;
inline constexpr int32_t kFactoryEmpty = 500102;
inline constexpr int32_t kFactoryNoRequest = 500103;
inline constexpr int32_t kFactoryMultipart = 500104;
inline constexpr int32_t kFactoryBodyLength = 500106;
inline constexpr int32_t kFactoryUnknownType = 500107;
inline constexpr int32_t kFactoryUnknownPath = 500108;
inline constexpr int32_t kFactoryUserAgent = 500120;
inline constexpr int32_t kFactoryContentType = 500121;
inline constexpr int32_t kFactoryContentLength = 500122;
inline constexpr int32_t kFactoryApiVersion = 500124;
inline constexpr int32_t kFactoryRequestType = 500125;
inline constexpr int32_t kFactorySerial = 500126;
inline constexpr int32_t kFactorySysCnt = 500127;  // missing, negative or too large
inline constexpr int32_t kFactoryRegCnt = 500128;  // likewise

// Device services.
inline constexpr int32_t kDeviceId = 500400;           // sub-code: DeviceID::get's
inline constexpr int32_t kSyncExisting = 500410;       // statement sub-codes
inline constexpr int32_t kSyncStoredSettings = 500411;  // sub-code: the caught code
inline constexpr int32_t kSyncNoSettings = 500412;
inline constexpr int32_t kSyncRegister = 500413;  // sub-codes 510000-510017, -1, statements
inline constexpr int32_t kSyncNoGroup = 500414;
inline constexpr int32_t kSyncNoUnit = 500415;
inline constexpr int32_t kCounterRows = 500600;
inline constexpr int32_t kCounterSelect = 500601;
inline constexpr int32_t kSettingsNoDatabase = 507300;
inline constexpr int32_t kSettingsSystemNull = 507301;
inline constexpr int32_t kSettingsSystemEmpty = 507302;
inline constexpr int32_t kSettingsRegistrationNull = 507303;
inline constexpr int32_t kSettingsRegistrationEmpty = 507304;
inline constexpr int32_t kSettingsSelect = 507305;
inline constexpr int32_t kOperationNoDevice = 509000;

// Sub-codes of kSyncRegister.
inline constexpr int32_t kRegisterNoDatabase = 510000;
inline constexpr int32_t kRegisterNoStartTime = 510001;
inline constexpr int32_t kRegisterNoBaseUnit = 510002;
inline constexpr int32_t kRegisterNoTimeSettings = 510003;
inline constexpr int32_t kRegisterNoUnit = 510004;

// Firmware gate.
inline constexpr int32_t kFirmwareNoSlash = 500700;
inline constexpr int32_t kFirmwareNoVersion = 500701;
inline constexpr int32_t kFirmwareTooOld = 500702;

// Settings upload.
inline constexpr int32_t kSettingsNoObject = 503001;
inline constexpr int32_t kSettingsNoDeviceId = 503002;
inline constexpr int32_t kSettingsRegCntDiffers = 503003;
inline constexpr int32_t kSettingsNoStoredRegistration = 503004;
inline constexpr int32_t kSettingsRsetfIncomplete = 503005;
inline constexpr int32_t kSettingsSysCntDiffers = 503006;
inline constexpr int32_t kSettingsNoStoredSystem = 503007;
inline constexpr int32_t kSettingsCommandFailed = 503008;
inline constexpr int32_t kSettingsCheckBeforeSides = 503009;
inline constexpr int32_t kSettingsCheckBeforeStore = 503010;
inline constexpr int32_t kSettingsStoredSysCntZero = 503020;
inline constexpr int32_t kSettingsStoredRegCntZero = 503021;
inline constexpr int32_t kSettingsStoredUnreadable = 503022;

// Sub-codes that describeException turns into catalogue texts.
inline constexpr int32_t kNoProductForSerial = 6141;
inline constexpr int32_t kDescribedSubCode504305 = 504305;

}  // namespace korvex::kestrel
