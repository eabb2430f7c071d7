/*
 * Builds a base unit's settings from the frames it answered. KestrelBWSettings hands each frame to
 * the command of that name through the commands map. It then derives the stored frames, the time
 * values and the property row from the commands' received parameters and from the RSETF
 * registration parser. Frames go in through setFrame before validate or any getter reads them.
 * Getters that need the registration throw, or return null, until the RSETF parser reports
 * kComplete. SettingsBaseUnitEmpty ignores frames and hands out default-made header and time
 * objects.
 */
#include "LdxKestrel/settings/base_unit_settings.h"

#include "LdxKestrel/com/com_lib_exception.h"
#include "LdxKestrel/com/reg_info_v2_parser.h"
#include "LdxKestrel/com/tcmd.h"
#include "LdxKestrel/settings/error_codes.h"
#include "LdxKestrel/settings/kestrel_bw_settings_factory.h"
#include "ldx/core/exception.h"
#include "ldx/core/json_helpers.h"

using korvex::com::Icmd;
using korvex::com::Tcmd;
using korvex::com::KestrelB::RegInfoV2Header;
using korvex::com::KestrelB::RegInfoV2Parser;
namespace codes = korvex::settings;

namespace {

// RSETF is handled apart in every loop: its readiness is judged by the registration parser's
// state, and it is left out of the system frames.
constexpr const char* kRsetf = "RSETF";

// The status pair of the registration frame: (2, 0).
constexpr const char* kSuccessStatus = "0002-0000";

// dynamic_cast to a reference throws std::bad_cast when the command is not a Tcmd; it never yields
// null.
const Tcmd& AsTcmd(const Icmd* command) { return dynamic_cast<const Tcmd&>(*command); }

// "+HH" or "-MM" style two-digit field: a leading '0' is dropped, the rest
// must be decimal digits.
bool ReadTwoDigits(const std::string& text, size_t at, int32_t& value) {
  // substr stops at the end of text, so the caller checks the length first. Examples: "09" becomes
  // "9", giving 9, and "00" becomes "0", giving 0.
  std::string digits = text.substr(at, 2);
  if (!digits.empty() && digits[0] == '0') digits.erase(0, 1);
  if (!korvex::IsDigits(digits.c_str())) return false;
  value = std::stoi(digits);
  return true;
}

}  // namespace

// Returns the RSETF command's success as soon as its entry is met. When the map has no RSETF
// entry, the loop ends and the result is true.
bool BaseUnitSettings::hasCompleteRSETF(const KestrelBWSettingsFactory& factory) {
  const auto& settings = factory.getResult();
  if (!settings) return false;
  for (const auto& [name, command] : settings->commands) {
    if (name == kRsetf) return command->isSuccess();
  }
  return true;
}

// RSETF is skipped because hasCompleteRSETF judges it. An empty map gives true.
bool BaseUnitSettings::allCommandsSucceeded(const KestrelBWSettingsFactory& factory) {
  const auto& settings = factory.getResult();
  if (!settings) return false;
  for (const auto& [name, command] : settings->commands) {
    if (name != kRsetf && !command->isSuccess()) return false;
  }
  return true;
}

// The map points into this object's own members. std::map keeps the names in ascending order, so
// every loop visits RBLEP first and RWARP last.
KestrelBWSettings::KestrelBWSettings()
    : commands{{"RBLEP", &RBLEP}, {"RCURP", &RCURP}, {"RDTIM", &RDTIM},
               {"RNETP", &RNETP}, {"RSETF", &RSETF}, {"RSUCP", &RSUCP},
               {"RUINF", &RUINF}, {"RVGRP", &RVGRP}, {"RWARP", &RWARP}} {}

// A name missing from the map and a known name holding a null pointer get separate codes.
void KestrelBWSettings::setFrame(const std::string& name, const Bytes& frame) {
  auto it = commands.find(name);
  if (it == commands.end()) throw ldx::Exception(codes::kSetFrameUnknownCommand, 0);
  if (it->second == nullptr) throw ldx::Exception(codes::kSetFrameNoCommand, 0);
  // A ComLibException is rethrown as ldx::Exception with the library's code as sub-code, so
  // callers catch one exception type.
  try {
    it->second->parseFrame(Icmd::kFirstRequest, frame);
  } catch (const korvex::com::ComLibException& e) {
    throw ldx::Exception(codes::kSetFrameParseFailed, e.m_code);
  }
}

// Visits in name order, so with both a failed RCURP and an incomplete RSETF, 500506 is thrown, not
// 500505.
void KestrelBWSettings::validate() const {
  for (const auto& [name, command] : commands) {
    if (name == kRsetf) {
      const auto& parser = RSETF.getParser();
      if (!parser || parser->getState() != RegInfoV2Parser::kComplete) {
        throw ldx::Exception(codes::kValidateRegistration, 0);
      }
    } else if (!command->isSuccess()) {
      throw ldx::Exception(codes::kValidateCommand, 0);
    }
  }
}

// Checks run in a fixed order, each with its own code: a parser exists and is complete, the parser
// is version 2, then a header exists.
BaseUnitSettings::Bytes KestrelBWSettings::getRegistrationFrame() const {
  const auto& parser = RSETF.getParser();
  if (!parser || parser->getState() != RegInfoV2Parser::kComplete) {
    throw ldx::Exception(codes::kRegFrameIncomplete, 0);
  }
  const auto* v2 = dynamic_cast<const RegInfoV2Parser*>(parser.get());
  if (v2 == nullptr) throw ldx::Exception(codes::kRegFrameNotVersion2, 0);
  if (!v2->getHeader()) throw ldx::Exception(codes::kRegFrameNoHeader, 0);

  korvex::com::TcmdPrms params;
  params["DATA"] = v2->getHeader()->image();
  // A longer image would wrap the frame's length field and the stored row
  // would never read back: refuse it here, before anything is written.
  if (params["DATA"].size() > kMaxRegistrationImage) {
    throw ldx::Exception(codes::kRegFrameImageTooLong, 0);
  }
  // The rebuilt frame always carries offset 0 and the fixed success status, whatever the received
  // chunks carried.
  params.setText("OFFSET", "0");
  params.setText("STATUS", kSuccessStatus);
  return Tcmd::makeTcmdPrmsFrame(kRsetf, params);
}

// Commands whose status is still (0, 0) got no frame and are skipped. Each answered command is
// rebuilt from its received parameters, and the frames are appended one after another in name
// order.
BaseUnitSettings::Bytes KestrelBWSettings::getSystemFrames() const {
  Bytes frames;
  for (const auto& [name, command] : commands) {
    if (name == kRsetf) continue;
    const Tcmd& tcmd = AsTcmd(command);
    if (tcmd.getStatus() == Tcmd::StatusPair{0, 0}) continue;  // never answered
    const Bytes frame = Tcmd::makeTcmdPrmsFrame(name, tcmd.getRecvPrms());
    frames.insert(frames.end(), frame.begin(), frame.end());
  }
  return frames;
}

uint32_t KestrelBWSettings::getUtc() const { return RDTIM.getUtcParam(); }

// Worked examples: "+0930" gives 9 hours and 30 minutes, 60 × 570 = 34200 seconds; "-0500" gives
// -60 × 300 = -18000.
int32_t KestrelBWSettings::getTimeDiff() const {
  const std::string diff = RDTIM.getDiffParam();
  if (diff.size() != 5) throw ldx::Exception(codes::kDiffLength, 0);
  if (diff[0] != '+' && diff[0] != '-') throw ldx::Exception(codes::kDiffSign, 0);
  int32_t hours = 0;
  int32_t minutes = 0;
  if (!ReadTwoDigits(diff, 1, hours)) throw ldx::Exception(codes::kDiffHours, 0);
  if (!ReadTwoDigits(diff, 3, minutes)) throw ldx::Exception(codes::kDiffMinutes, 0);
  return (diff[0] == '+' ? 60 : -60) * (hours * 60 + minutes);
}

// Only the last three of the 26 characters are read: a sign and two digits. For example, "-30"
// gives -60 × 30 = -1800 seconds.
int32_t KestrelBWSettings::getDstBias() const {
  const std::string dst = RDTIM.getDstParam();
  if (dst.size() != 26) throw ldx::Exception(codes::kDstLength, 0);
  const std::string bias = dst.substr(23, 3);
  if (bias[0] != '+' && bias[0] != '-') throw ldx::Exception(codes::kDstSign, 0);
  const std::string digits = bias.substr(1);
  if (!korvex::IsDigits(digits.c_str())) throw ldx::Exception(codes::kDstDigits, 0);
  const int32_t minutes = std::stoi(digits);
  return (bias[0] == '+' ? 60 : -60) * minutes;
}

std::string KestrelBWSettings::getTimeZone() const { return RDTIM.getZoneParam(); }

std::string KestrelBWSettings::getFirmVersion() const { return RUINF.getFwvParam(); }

// An absent ENABLE gives false, as does 0.
bool KestrelBWSettings::isWarningEnabled() const {
  const auto enable = RWARP.getRecvPrms().getInt("ENABLE");
  return enable && *enable != 0;
}

std::shared_ptr<RegInfoV2Header> KestrelBWSettings::getRegInfoHeader() const {
  const auto& parser = RSETF.getParser();
  if (!parser || parser->getState() != RegInfoV2Parser::kComplete) return nullptr;
  const auto* v2 = dynamic_cast<const RegInfoV2Parser*>(parser.get());
  if (v2 == nullptr) return nullptr;
  return v2->getHeader();
}

// Checking success first means a failed or unanswered RVGRP yields an empty list without parsing.
// A missing DATA is passed on as empty bytes.
std::vector<korvex::com::KestrelBM::CmdRVGRP::Group> KestrelBWSettings::getGroups() const {
  if (!RVGRP.isSuccess()) return {};
  const auto data = RVGRP.getRecvPrms().getBytes("DATA");
  return korvex::com::KestrelBM::CmdRVGRP::ParseGroups(data ? *data : Bytes());
}

// The time fields go from seconds back to minutes: DIFF "+0900" gives 32400 seconds, stored as
// 540. Any exception from the time getters escapes before a row is returned.
ldx::Database::t_device_property::Row KestrelBWSettings::getDeviceProperty() const {
  ldx::Database::t_device_property::Row row;
  row.parent_id = 0;
  row.name = RUINF.getNameParam();
  row.group_name = std::string();
  row.sensor_type = 0;
  row.time_diff = getTimeDiff() / 60;
  row.std_bias = 0;
  row.dst_bias = getDstBias() / 60;
  row.timezone = getTimeZone();
  return row;
}

// Same seconds-to-minutes conversion as the property row; stdBias is fixed at 0.
std::shared_ptr<TimeDiffInfo> KestrelBWSettings::getTimeDiffInfo() const {
  auto info = std::make_shared<TimeDiffInfo>();
  info->timeDiff = getTimeDiff() / 60;
  info->dstBias = getDstBias() / 60;
  info->stdBias = 0;
  info->zone = getTimeZone();
  return info;
}

// Frames are dropped, so the empty object never holds received parameters.
void SettingsBaseUnitEmpty::setFrame(const std::string& name, const Bytes& frame) {
  (void)name;
  (void)frame;
}

// Each call returns a fresh default header, never null, whereas KestrelBWSettings returns null
// while the registration is incomplete.
std::shared_ptr<RegInfoV2Header> SettingsBaseUnitEmpty::getRegInfoHeader() const {
  return std::make_shared<RegInfoV2Header>();
}

std::shared_ptr<TimeDiffInfo> SettingsBaseUnitEmpty::getTimeDiffInfo() const {
  return std::make_shared<TimeDiffInfo>();
}
