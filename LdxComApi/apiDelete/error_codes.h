// Codes of the delete APIs (ldx::Exception codes). The path codes come in
// runs of six from a first code: wrong segment count, time not decimal
// digits (or above 4294967295), time 0, serial not 8 characters, serial not
// hexadecimal, serial 0.
#pragma once

#include <cstdint>

namespace comapi::delete_error {

// /api/deleteCurrent/<time>/<serial>
inline constexpr int32_t kCurrentNoHeader = 201900;
inline constexpr int32_t kCurrentNoBody = 201901;
inline constexpr int32_t kCurrentDelete = 201903;  // sub-code 10 no connection, 20/21 bind
inline constexpr int32_t kCurrentFirstTime = 201904;
inline constexpr int32_t kCurrentLatestSelect = 201905;
inline constexpr int32_t kCurrentLatestUpdate = 201906;  // sub-codes 10-17 bind
inline constexpr int32_t kCurrentPath = 201910;          // to 201915
inline constexpr int32_t kCurrentDeviceId = 201920;

// /api/deleteRecord/<time>/<serial>
inline constexpr int32_t kRecordNoHeader = 201800;
inline constexpr int32_t kRecordNoBody = 201801;
inline constexpr int32_t kRecordDelete = 201803;  // sub-code 10, 50, bind sub-codes
inline constexpr int32_t kRecordFirstTime = 201804;
inline constexpr int32_t kRecordLatestSelect = 201805;
inline constexpr int32_t kRecordLatestUpdate = 201806;
inline constexpr int32_t kRecordPath = 201810;  // to 201815
inline constexpr int32_t kRecordDeviceId = 201820;
inline constexpr int32_t kRecordNoSampleLeft = 50;  // sub-code of kRecordDelete

// /api/delete/<serial>
inline constexpr int32_t kDeviceNoHeader = 201500;
inline constexpr int32_t kDeviceNoBody = 201501;
inline constexpr int32_t kDeviceNotFound = 201510;
inline constexpr int32_t kDeviceCheckpoint = 201511;  // to 201520, one per step
inline constexpr int32_t kDeviceNoSegment = 201530;
inline constexpr int32_t kDeviceSerialLength = 201531;
inline constexpr int32_t kDeviceSerialNotHex = 201532;
inline constexpr int32_t kDeviceSerialZero = 201533;
inline constexpr int32_t kDeviceDuplicateRow = 1298;
inline constexpr int32_t kDeviceRowWithoutId = 1299;

}  // namespace comapi::delete_error
