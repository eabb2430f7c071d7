// A base unit's settings as the answers to its nine settings-read commands
// (RBLEP, RCURP, RDTIM, RNETP, RSETF, RSUCP, RUINF, RVGRP, RWARP), and what
// the server derives from them: the two stored forms (system frames and the
// registration frame), the time settings, the firmware version, the warning
// switch, the registration tree, the virtual groups and the base unit's
// property row.
//
// BaseUnitSettings is the interface; KestrelBWSettings holds the nine
// commands by value with a name -> command map pointing into itself, so it
// is never copied or moved: make it with std::make_shared and share it.
// SettingsBaseUnitEmpty stands for a base unit of which nothing is stored
// yet: every comparison against it finds everything new.
//
// Units: getTimeDiff and getDstBias give seconds; TimeDiffInfo and the
// property row (time_diff, std_bias, dst_bias) carry minutes.
//
// Thread-safety: one request's thread builds a settings object; once built
// it is only read and may be shared by the records of that request.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LdxKestrel/com/cmd_rcurp.h"
#include "LdxKestrel/com/cmd_rdtim.h"
#include "LdxKestrel/com/cmd_rsetf.h"
#include "LdxKestrel/com/cmd_ruinf.h"
#include "LdxKestrel/com/cmd_rvgrp.h"
#include "LdxKestrel/com/reg_info_v2_blocks.h"
#include "LdxKestrel/com/simple_commands.h"
#include "ldx/plugin/db/t_device_property.h"

class KestrelBWSettingsFactory;

// The base unit's time settings as the property rows keep them.
struct TimeDiffInfo {
  int32_t timeDiff = 0;  // minutes: local standard time minus UTC
  int32_t dstBias = 0;   // minutes: daylight-saving bias
  int32_t stdBias = 0;   // minutes; always 0
  std::string zone;      // the RDTIM ZONE text
};

// The largest registration image one stored RSETF frame can carry: the
// payload adds 41 bytes and its length field has 16 bits.
inline constexpr size_t kMaxRegistrationImage = 65494;

class BaseUnitSettings {
 public:
  using Bytes = std::vector<uint8_t>;

  virtual ~BaseUnitSettings() = default;

  // The command `name` reads `frame` (a later frame of a name replaces the
  // received parameters of an earlier one; RSETF chunks accumulate).
  // Throws ldx::Exception 500500 (no such command), 500502 (the command
  // could not read the frame; sub-code: the ComLibException's code).
  virtual void setFrame(const std::string& name, const Bytes& frame) = 0;
  // Throws ldx::Exception 500505 (registration not complete) or 500506 (a
  // command other than RSETF did not succeed); the first failure in name
  // order wins.
  virtual void validate() const = 0;
  // One RSETF frame holding the complete registration image.
  // Throws ldx::Exception 500530-500532, and 500533 when the image does not
  // fit one frame.
  virtual Bytes getRegistrationFrame() const = 0;
  // The frames of the answered commands other than RSETF, rebuilt from their
  // received parameters, in name order; empty when none was answered.
  virtual Bytes getSystemFrames() const = 0;
  // The base unit's UTC clock from RDTIM; 0 when absent.
  virtual uint32_t getUtc() const = 0;
  // Seconds, from the RDTIM DIFF text ("+0900" gives 32400).
  // Throws ldx::Exception 500510-500513.
  virtual int32_t getTimeDiff() const = 0;
  // Seconds, from characters 23-25 of the RDTIM DST text ("+60" minutes
  // gives 3600). Throws ldx::Exception 500520-500522.
  virtual int32_t getDstBias() const = 0;
  virtual std::string getTimeZone() const = 0;
  virtual std::string getFirmVersion() const = 0;
  // True when RWARP's ENABLE is a decimal number other than 0.
  virtual bool isWarningEnabled() const = 0;
  // The root of the registration tree, shared with the RSETF parser; null
  // when the registration is not complete.
  virtual std::shared_ptr<korvex::com::KestrelB::RegInfoV2Header> getRegInfoHeader() const = 0;
  // The virtual groups of a successful RVGRP answer; empty otherwise.
  // Throws the group parser's ArgException for malformed (or empty) data.
  virtual std::vector<korvex::com::KestrelBM::CmdRVGRP::Group> getGroups() const = 0;
  // The base unit's own property row: parent_id 0, name, empty group,
  // sensor_type 0, time settings in minutes; model, id and dates unset.
  // Throws what getTimeDiff and getDstBias throw.
  virtual ldx::Database::t_device_property::Row getDeviceProperty() const = 0;
  // The time settings in minutes. Throws as getDeviceProperty.
  virtual std::shared_ptr<TimeDiffInfo> getTimeDiffInfo() const = 0;

  // False without a built result; else whether its RSETF answer succeeded.
  static bool hasCompleteRSETF(const KestrelBWSettingsFactory& factory);
  // False without a built result; else whether every command other than
  // RSETF succeeded.
  static bool allCommandsSucceeded(const KestrelBWSettingsFactory& factory);
};

class KestrelBWSettings : public BaseUnitSettings {
 public:
  KestrelBWSettings();
  KestrelBWSettings(const KestrelBWSettings&) = delete;
  KestrelBWSettings& operator=(const KestrelBWSettings&) = delete;

  void setFrame(const std::string& name, const Bytes& frame) override;
  void validate() const override;
  Bytes getRegistrationFrame() const override;
  Bytes getSystemFrames() const override;
  uint32_t getUtc() const override;
  int32_t getTimeDiff() const override;
  int32_t getDstBias() const override;
  std::string getTimeZone() const override;
  std::string getFirmVersion() const override;
  bool isWarningEnabled() const override;
  std::shared_ptr<korvex::com::KestrelB::RegInfoV2Header> getRegInfoHeader() const override;
  std::vector<korvex::com::KestrelBM::CmdRVGRP::Group> getGroups() const override;
  ldx::Database::t_device_property::Row getDeviceProperty() const override;
  std::shared_ptr<TimeDiffInfo> getTimeDiffInfo() const override;

  // The commands, reached directly by the request handlers.
  korvex::com::KestrelBM::CmdRBLEP RBLEP;
  korvex::com::KestrelBM::CmdRCURP RCURP;
  korvex::com::KestrelBM::CmdRDTIM RDTIM;
  korvex::com::KestrelBW::CmdRNETP RNETP;
  korvex::com::KestrelBM::CmdRSETF RSETF;
  korvex::com::KestrelBW::CmdRSUCP RSUCP;
  korvex::com::KestrelBW::CmdRUINF RUINF;
  korvex::com::KestrelBM::CmdRVGRP RVGRP;
  korvex::com::KestrelBW::CmdRWARP RWARP;
  // Each command name to the member above that carries it; visited in
  // ascending name order by every operation.
  std::map<std::string, korvex::com::Icmd*> commands;
};

// A base unit with no stored settings: reads nothing and gives empty or zero
// results, a registration header without groups and zero time settings.
class SettingsBaseUnitEmpty : public KestrelBWSettings {
 public:
  void setFrame(const std::string& name, const Bytes& frame) override;
  void validate() const override {}
  Bytes getRegistrationFrame() const override { return {}; }
  Bytes getSystemFrames() const override { return {}; }
  uint32_t getUtc() const override { return 0; }
  int32_t getTimeDiff() const override { return 0; }
  int32_t getDstBias() const override { return 0; }
  std::string getTimeZone() const override { return {}; }
  std::string getFirmVersion() const override { return {}; }
  bool isWarningEnabled() const override { return false; }
  std::shared_ptr<korvex::com::KestrelB::RegInfoV2Header> getRegInfoHeader() const override;
  std::vector<korvex::com::KestrelBM::CmdRVGRP::Group> getGroups() const override { return {}; }
  ldx::Database::t_device_property::Row getDeviceProperty() const override { return {}; }
  std::shared_ptr<TimeDiffInfo> getTimeDiffInfo() const override;
};
