// Error codes of a base unit's monitoring-data post (postMonitoringData).
// Every code is an ldx::Exception with sub-code 0 unless its comment says
// otherwise. The post's own codes are named here; the checks and the store
// it runs raise the codes of the blocks listed below, each block beside the
// function that raises it (its header comment names the block).
#pragma once

#include <cstdint>

namespace korvex::moni {

// --- The post (ApiPostMonitoringData). ---
// The body is no readable XML; sub-code: the XML reader's code
// (ldx/plugin/xml/error_codes.h).
inline constexpr int32_t kBodyNotXml = 501000;
// The document's base unit serial is not X-Korvex-BaseUnit-Serial.
inline constexpr int32_t kSerialNotTheHeaders = 501001;
inline constexpr int32_t kCheckBeforeLookup = 501002;  // timeout / cancel
inline constexpr int32_t kNoDeviceId = 501003;
// The posted settings counters are not the stored ones: answered 412, the
// base unit is asked for its settings first.
inline constexpr int32_t kNeedPostSettings = 501004;
inline constexpr int32_t kNoSystemSettings = 501010;       // for the posted counters
inline constexpr int32_t kSystemSettingsUnread = 501011;   // they give no settings object
inline constexpr int32_t kRecordIntervalFailed = 501012;   // their RCURP did not succeed
inline constexpr int32_t kRecordingOff = 501013;           // RCURP ENABLE is 0
inline constexpr int32_t kNoRegistration = 501015;         // for the posted counters
inline constexpr int32_t kRegistrationIncomplete = 501016;
inline constexpr int32_t kGroupEntryMissing = 501860;
inline constexpr int32_t kRemoteEntryMissing = 501861;

// --- Blocks of the document (moni_data_file.h). ---
//   501100-501130  the base element (501100-501102 also in the document check)
//   501200-501210  the group element (501200 also in the document check);
//                  501201 a remote-unit record missing in the document check
//   501300-501322  the remote element
//   501500-501521  the ch element and its scale expression
//   501550-501560, 501641-501645  the channel check
//   501600-501626  the current element
//   501700-501726  the record element
//   501750-501764  the record check
//   501800-501815  the root element
//   501850-501853  the document check
// --- Blocks of the per-model check and split (remote_unit_check.h); sub-code:
// the remote unit's num. ---
//   501400-501405  remote-unit rules (model list, serial, num, rssi, repeater,
//                  channel count)
//   501410-501439  channel index, number, state and record rules
//   501440         a model code without a check
//   501450-501453  cross-channel rules of the two-channel temperature and
//                  humidity models
//   501460-501474  cross-channel rules of model 96
//   501480-501486  cross-channel rules of model 98
//   501910-501967  the split of current readings by model
//   501970         a model code without a split
// --- Blocks of the store (moni_update_db.h). ---
//   506900-506904  the store's arguments
//   506905, 506906 a group or remote-unit entry missing
//   506907         cancelled before a unit
//   506910-506914  radio-level and battery preconditions
//   506918, 506919 the newest battery row: its statement, or none
//   506920, 506921 a channel number beyond the property list or the values
//   506939         the update of t_latest_device_info
//   506950-506955  latest channel state checks
//   506959         the update of t_latest_device_info_ch
//   506960-506967  a unit's context (device id, latest rows, property rows,
//                  channel count, channel entry, property find-or-create)
//   506970, 506971 the channel properties: an empty list, or their statement
//   506981         no samples, or a time of 0, where a reason is computed
//   506982, 506983 the first value's time: a bad channel number, or no value
//   506985-506988  the repair of a sensor warning
//   501900, 501901 a raw value other than 2 or 4 bytes wide, or of an unknown
//                  state
//   507400-507402  the latest current values: no connection, or their binds

}  // namespace korvex::moni
