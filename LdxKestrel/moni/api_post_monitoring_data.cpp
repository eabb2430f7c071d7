/*
 * Handles a base unit's monitoring-data post. doRun parses and checks the XML body inside
 * parseBody and answers a sample document at once. For other documents it confirms the base serial
 * against the request, looks up the device, syncs the remote units listed in the groups, and reads
 * the stored settings for the posted counters. It then hands the document, the record interval and
 * the header flag to MoniUpdateDB. getRecordInterval reads the record interval out of the stored
 * system-settings binary.
 */
#include "LdxKestrel/moni/api_post_monitoring_data.h"

#include "LdxKestrel/frame/plugin_option.h"
#include "LdxKestrel/moni/error_codes.h"
#include "LdxKestrel/moni/moni_data_file.h"
#include "LdxKestrel/moni/moni_update_db.h"
#include "LdxKestrel/settings/kestrel_bw_settings_factory.h"
#include "platform/utf.h"
#include "ldx/plugin/xml/xml_helper.h"

namespace {

[[noreturn]] void Fail(int32_t code) { throw ldx::Exception(code, 0); }

}  // namespace

// The checks run in a fixed order: missing binary, unreadable settings, RCURP not successful, then
// recording disabled. For example, an INT parameter of 10 gives 600.
int32_t ApiPostMonitoringData::getRecordInterval(const SettingsBinary& binary) {
  if (binary.system.empty()) Fail(korvex::moni::kNoSystemSettings);
  KestrelBWSettingsFactory factory;
  factory.read(binary.system.data(), static_cast<int32_t>(binary.system.size()));
  const auto settings = factory.getResult();
  if (!settings) Fail(korvex::moni::kSystemSettingsUnread);
  if (!settings->RCURP.isSuccess()) Fail(korvex::moni::kRecordIntervalFailed);
  if (settings->RCURP.getEnableParam() == 0) Fail(korvex::moni::kRecordingOff);
  return settings->RCURP.getIntParam() * 60;
}

void ApiPostMonitoringData::doRun() {
  std::shared_ptr<MoniDataFile> document;
  // The reader's nonzero return value is kept as the sub-code of kBodyNotXml, and any exception
  // from the parse or check leaves through parseBody.
  parseBody([&] {
    korvex::XmlElement root;
    if (const int rc = korvex::XmlHelper::parse(prm_.body.data(),
                                                static_cast<int>(prm_.body.size()), root);
        rc != 0) {
      throw ldx::Exception(korvex::moni::kBodyNotXml, rc);
    }
    document = MoniDataFile::parse(root);
    document->check();
  });
  // A sample passes the check without a base element.
  if (document->base) deviceName_ = document->base->name;

  // A sample returns before the serial check and before any lookup or store, so it needs no
  // device.
  if (document->sample) {
    message_ = getText("LdxKestrel.moni.success", 1) +
               getText("LdxKestrel.moni.sendingTest.success", 1);
    return;
  }
  // MoniDataFile::check requires a base for every non-sample document, so dereferencing base here
  // cannot meet a null.
  if (document->base->serial != prm_.serial) Fail(korvex::moni::kSerialNotTheHeaders);
  checkAbort(korvex::moni::kCheckBeforeLookup);
  // A device id of 0 means no device was found, and that is reported as kNoDeviceId.
  const uint32_t deviceId = getDeviceID();
  if (deviceId == 0) Fail(korvex::moni::kNoDeviceId);
  // Out-of-date settings counters raise a NeedPostSettingsException instead of an ldx::Exception.
  if (needPostSettings(deviceId)) throw NeedPostSettingsException(korvex::moni::kNeedPostSettings);

  // Serials are gathered across all groups in document order, and a null entry fails rather than
  // being skipped.
  std::vector<uint32_t> serials;
  for (const auto& group : document->groups) {
    if (!group) Fail(korvex::moni::kGroupEntryMissing);
    for (const auto& unit : group->remotes) {
      if (!unit) Fail(korvex::moni::kRemoteEntryMissing);
      serials.push_back(unit->serial);
    }
  }
  syncDevices(deviceId, serials);

  // The settings are fetched for the counters the request posted, not for the newest stored ones.
  SettingsBinary binary = getSettingsBinary(deviceId, prm_.sysCnt, prm_.regCnt);
  if (binary.registration.empty()) Fail(korvex::moni::kNoRegistration);
  // The same stored registration getStoredRegInfo reads, without reading it twice.
  const auto header = regInfoOf(binary);
  if (!header) Fail(korvex::moni::kRegistrationIncomplete);
  // A failure of the interval throws before anything is stored.
  const int32_t interval = getRecordInterval(binary);

  MoniUpdateDB::Arg arg;
  arg.connection = connection();
  arg.cancel = stopFlag();
  arg.startTime = prm_.startTime;
  arg.baseUnitId = deviceId;
  arg.document = document;
  arg.recordInterval = interval;
  arg.headerFlag = header->headerFlag();
  MoniUpdateDB store(std::move(arg));
  // textOf and report route the store's text lookups and progress messages through this handler;
  // both are set before run.
  store.textOf = [this](const std::string& key) { return getText(key.c_str(), 1); };
  store.report = [this](const std::u16string& text) { reportInfo(text); };
  store.run();
  // The message is set only after run returns normally.
  message_ = getText("LdxKestrel.moni.success", 1);
  // Says whether a post was a resend: what was new and what was held already.
  trace_ = u"success : " + typeName() + u" samples=" +
           platform::Utf8ToUtf16(std::to_string(store.storedSamples())) + u" held=" +
           platform::Utf8ToUtf16(std::to_string(store.heldSamples()));
}
