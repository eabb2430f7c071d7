/*
 * Completes a base unit's posted settings and stores them. doRun parses the body into
 * KestrelBWSettings, looks up the device ID and asks makeSettings for the stored side under the
 * stored highest counters. When the post lacks complete RSETF registration data or holds failed
 * system commands, those parts are copied from the stored settings, but only when the stored
 * counter equals the posted one; otherwise NeedPostSettingsException asks for the whole post
 * again. The completed settings, with the posted counters, then go to UpdateSettingsDatabase
 * together with the stored side under its own counters.
 */
#include "LdxKestrel/frame/api_post_settings.h"

#include "LdxKestrel/frame/error_codes.h"
#include "LdxKestrel/settings/kestrel_bw_settings_factory.h"
#include "LdxKestrel/settings/post_settings_request.h"
#include "platform/utf.h"

namespace codes = korvex::kestrel;

namespace {

// True when every listed command other than RSETF reports success, and also when the list is
// empty; RSETF is skipped by comparing addresses with this object's own member.
bool OtherCommandsSucceeded(const KestrelBWSettings& settings) {
  for (const auto& [name, command] : settings.commands) {
    if (command != &settings.RSETF && !command->isSuccess()) return false;
  }
  return true;
}

// Replaces every system command (all but RSETF) by the stored one, with
// everything it carries.
void TakeStoredSystemCommands(KestrelBWSettings& posted, const KestrelBWSettings& stored) {
  posted.RBLEP = stored.RBLEP;
  posted.RCURP = stored.RCURP;
  posted.RDTIM = stored.RDTIM;
  posted.RNETP = stored.RNETP;
  posted.RSUCP = stored.RSUCP;
  posted.RUINF = stored.RUINF;
  posted.RVGRP = stored.RVGRP;
  posted.RWARP = stored.RWARP;
}

}  // namespace

void ApiPostSettings::doRun() {
  PostSettingsRequest request;
  // The request borrows prm_'s body bytes, so prm_ must outlive it.
  request.body = reinterpret_cast<const uint8_t*>(prm_.body.data());
  request.length = static_cast<int32_t>(prm_.body.size());
  request.stop = stopFlag();
  request.startTime = prm_.startTime;
  request.host = host();

  KestrelBWSettingsFactory factory;
  parseBody([&] { factory.read(request.body, request.length); });
  const std::shared_ptr<KestrelBWSettings> posted = factory.getResult();
  if (!posted) throw ldx::Exception(codes::kSettingsNoObject, 0);

  // The name is taken before the checks below, so a failure after this point still has it.
  if (const auto name = posted->RUINF.getRecvPrms().getString("NAME")) {
    deviceName_ = platform::Utf8ToUtf16(*name);
  }

  const uint32_t deviceId = getDeviceID();
  if (deviceId == 0) throw ldx::Exception(codes::kSettingsNoDeviceId, 0);

  const bool completeRsetf = BaseUnitSettings::hasCompleteRSETF(factory);
  const bool systemSucceeded = BaseUnitSettings::allCommandsSucceeded(factory);
  // Stored settings are needed whenever something must be completed. With complete RSETF and all
  // commands successful, needStored is false, and makeSettings reads stored settings only if a
  // counter differs.
  const auto stored = makeSettings(deviceId, !(completeRsetf && systemSucceeded));
  // This is null when no settings were read or they are not KestrelBWSettings; each completion
  // branch below checks it before use.
  auto* storedSettings = dynamic_cast<KestrelBWSettings*>(stored->settings.get());

  if (!completeRsetf) {
    // A differing stored registration counter means the stored RSETF is not the one the base unit
    // refers to, so everything must be posted again (412).
    if (static_cast<int64_t>(stored->registrationCounter) != prm_.regCnt) {
      throw NeedPostSettingsException(codes::kSettingsRegCntDiffers);
    }
    if (storedSettings == nullptr) throw ldx::Exception(codes::kSettingsNoStoredRegistration, 0);
    posted->RSETF = storedSettings->RSETF;
    if (!posted->RSETF.isSuccess()) throw ldx::Exception(codes::kSettingsRsetfIncomplete, 0);
  }
  if (!systemSucceeded) {
    if (static_cast<int64_t>(stored->systemCounter) != prm_.sysCnt) {
      throw NeedPostSettingsException(codes::kSettingsSysCntDiffers);
    }
    if (storedSettings == nullptr) throw ldx::Exception(codes::kSettingsNoStoredSystem, 0);
    // The command list still points at posted's members, so the check below sees the copied stored
    // values.
    TakeStoredSystemCommands(*posted, *storedSettings);
    if (!OtherCommandsSucceeded(*posted)) throw ldx::Exception(codes::kSettingsCommandFailed, 0);
  }
  posted->validate();
  checkAbort(codes::kSettingsCheckBeforeSides);

  auto fresh = std::make_shared<SettingsBaseUnitInfo>();
  fresh->serial = prm_.serial;
  fresh->deviceId = deviceId;
  fresh->systemCounter = static_cast<uint32_t>(prm_.sysCnt);
  fresh->registrationCounter = static_cast<uint32_t>(prm_.regCnt);
  fresh->settings = posted;
  // When makeSettings read no stored settings (counters equal and nothing to complete), the stored
  // side takes the posted ones.
  if (!stored->settings) stored->settings = posted;
  checkAbort(codes::kSettingsCheckBeforeStore);

  UpdateSettingsDatabase(request, fresh, stored);
  message_ = getText("LdxKestrel.settings.success", 1);
}

std::shared_ptr<SettingsBaseUnitInfo> ApiPostSettings::makeSettings(uint32_t deviceId,
                                                                    bool needStored) {
  auto info = std::make_shared<SettingsBaseUnitInfo>();
  info->serial = prm_.serial;
  info->deviceId = deviceId;
  // No counter row means nothing is stored for this device: the stored side gets an empty settings
  // object, and its counters keep their defaults.
  const auto counter = Stuff::getBaseUnitCounter(connection(), stopFlag(), deviceId);
  if (!counter) {
    info->settings = std::make_shared<SettingsBaseUnitEmpty>();
    return info;
  }
  if (counter->maxSysCnt == 0) throw ldx::Exception(codes::kSettingsStoredSysCntZero, 0);
  if (counter->maxRegCnt == 0) throw ldx::Exception(codes::kSettingsStoredRegCntZero, 0);
  info->systemCounter = static_cast<uint32_t>(counter->maxSysCnt);
  info->registrationCounter = static_cast<uint32_t>(counter->maxRegCnt);
  // Example: posted counters 4/7 against stored 4/7 with needStored false loads nothing, so
  // settings stay null for doRun to fill.
  if (needStored || counter->maxSysCnt != prm_.sysCnt || counter->maxRegCnt != prm_.regCnt) {
    try {
      info->settings = buildSettings(getSettingsBinary(
          deviceId, static_cast<int32_t>(counter->maxSysCnt), static_cast<int32_t>(counter->maxRegCnt)));
    } catch (const ldx::Exception& e) {
      // Any read or build failure becomes 503022, with the caught code as sub-code.
      throw ldx::Exception(codes::kSettingsStoredUnreadable, e.code);
    }
  }
  return info;
}
