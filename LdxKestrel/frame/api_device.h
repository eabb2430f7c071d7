// ApiDevice: the base of every handler that serves a base unit's own
// request. It adds the firmware gate on the user agent and the services the
// handlers share: the base unit's device id (registering an unknown base
// unit), the settings-counter check that asks a base unit for its settings,
// the stored settings, and the registration of remote units a post names
// but the database does not know yet.
//
// Every service runs on the request's thread with the request's stop flag as
// the cancel flag of its statements.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LdxKestrel/frame/api_base.h"
#include "LdxKestrel/settings/base_unit_settings.h"

namespace Stuff {

struct BaseUnitCounter {
  uint32_t deviceId = 0;
  int64_t maxSysCnt = 0;  // highest stored system settings counter
  int64_t maxRegCnt = 0;  // highest stored registration settings counter
};

// The highest stored counters of the base unit `deviceId`; none when it has
// no t_kestrelb_setting rows.
// Throws ldx::Exception 500600 (more than one result row), the select's
// failures with code 500601.
std::optional<BaseUnitCounter> getBaseUnitCounter(sqlite3* db,
                                                  const ldx::Database::CancelFlag* cancel,
                                                  uint32_t deviceId);

}  // namespace Stuff

// The channel value type codes a channel of a remote-unit model may carry
// (channel counted from 0); empty for combinations without an entry.
std::vector<int32_t> ExpectedChTypes(int channel, int modelCode);

class ApiDevice : public ApiBase {
 public:
  using ApiBase::ApiBase;

  // The stored settings of one pair of counters, as setting_bin bytes.
  struct SettingsBinary {
    std::vector<uint8_t> system;
    std::vector<uint8_t> registration;
  };

  // What registerRemoteUnit takes for one remote unit.
  struct RegistrationContext {
    int64_t startTime = 0;
    uint32_t baseUnitId = 0;
    // The base unit's settings: time settings and warning switch.
    std::shared_ptr<BaseUnitSettings> settings;
    std::string groupName;
    std::shared_ptr<korvex::com::KestrelB::RegInfoV2RemoteUnit> unit;
  };

 protected:
  // The firmware gate: a user agent "<product>/<version>" whose version is
  // "R.01.00." followed by digits below 15 is refused with status 4.
  // Throws ldx::Exception 500700 (no '/'), 500701 (nothing after it),
  // ldx::ApiErrorException 500702 (old firmware; the catalogue's text).
  void checkVersion() override;

  // The base unit's t_device id; an unknown base unit is registered.
  // Throws ldx::Exception 500400 with DeviceID::get's sub-code.
  uint32_t getDeviceID();
  // Throws 507300-507305.
  SettingsBinary getSettingsBinary(uint32_t deviceId, int32_t sysCnt, int32_t regCnt);
  // True when nothing is stored or a stored highest counter differs from the
  // posted one of its kind.
  bool needPostSettings(uint32_t deviceId);
  // The stored registration tree of `regCnt`; null when it is not complete.
  std::shared_ptr<korvex::com::KestrelB::RegInfoV2Header> getStoredRegInfo(uint32_t deviceId,
                                                                          int32_t regCnt);
  // The registration tree of stored binaries already read; null when it is
  // not complete.
  static std::shared_ptr<korvex::com::KestrelB::RegInfoV2Header> regInfoOf(
      const SettingsBinary& binary);
  // Registers the remote units of `serials` that have no t_device row, from
  // the base unit's settings stored under the posted counters, in one
  // transaction of their own. Throws 500410-500415 and the transaction's
  // 1200/1201.
  void syncDevices(uint32_t baseUnitId, std::vector<uint32_t> serials);
  // One remote unit's device, property, latest-state and channel rows.
  // Throws ldx::Exception `code` with sub-codes 510000-510004, or with the
  // failing write's code as sub-code (database failures and cancels keep
  // their kind).
  static void registerRemoteUnit(sqlite3* db, const ldx::Database::CancelFlag* cancel,
                                 int32_t code, const RegistrationContext& context);

  // The settings built from stored binaries: the registration binary after
  // the system binary. Throws what KestrelBWSettingsFactory throws.
  static std::shared_ptr<KestrelBWSettings> buildSettings(const SettingsBinary& binary);
};

// Request type 7: tells the base unit what to do next, postSettings when its
// stored settings counters differ from the posted ones, else none.
class ApiGetOperationRequest : public ApiDevice {
 public:
  using ApiDevice::ApiDevice;

 protected:
  void doRun() override;
  void setSuccess() override;
};

// Request type 8: accepted after the firmware gate; the body is not read.
class ApiPostOperationResult : public ApiDevice {
 public:
  using ApiDevice::ApiDevice;
};
