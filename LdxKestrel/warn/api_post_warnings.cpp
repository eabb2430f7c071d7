/*
 * Handles a posted warning document: the body is parsed into a WarnDataFile with model rules from
 * ModelTable, and a sending test is answered with the success texts before any device check.
 * Otherwise the request needs a device id and no pending settings post, syncs the posted
 * remote-unit serials, and hands the file to StoreWarningPost with the connection, cancel flag,
 * start time and notification settings.
 */
#include "LdxKestrel/warn/api_post_warnings.h"

#include "LdxKestrel/frame/plugin_option.h"
#include "LdxKestrel/moni/model_table.h"
#include "LdxKestrel/warn/error_codes.h"
#include "LdxKestrel/warn/warn_post.h"
#include "LdxKestrel/warn/warn_xml_loader.h"
#include "platform/utf.h"

void ApiPostWarnings::doRun() {
  using namespace korvex::warn;
  WarnModelRules rules;
  rules.modelCodeByName = [](const std::u16string& model) {
    return ModelTable::findByName(model).value_or(0);
  };
  rules.expectedChTypes = [](int32_t index, int32_t modelCode) {
    return ExpectedChTypes(index, modelCode);
  };
  WarnDataFile file;
  parseBody([&] {
    file = WarnXmlLoader(reinterpret_cast<const uint8_t*>(prm_.body.data()),
                         static_cast<int32_t>(prm_.body.size()), rules);
  });
  // Header and base unit may each be absent, so deviceName_ is set only when both are there.
  if (file.header != nullptr && file.header->baseUnit != nullptr) {
    deviceName_ = file.header->baseUnit->name;
  }
  const std::u16string success = getText("LdxKestrel.warn.success", 1);
  if (file.type == kDocumentSendingTest) {
    message_ = success + getText("LdxKestrel.warn.sendingTest.success", 1);
    return;
  }

  checkAbort(kCheckAbort);
  const uint32_t deviceId = getDeviceID();
  if (deviceId == 0) throw ldx::Exception(kNoDeviceId, 0);
  if (needPostSettings(deviceId)) throw NeedPostSettingsException(kNeedPostSettings);
  std::vector<uint32_t> serials;
  for (const WarnDataRemoteUnit& unit : file.remoteUnits) serials.push_back(unit.serial);
  syncDevices(deviceId, serials);

  WarnPostContext context;
  context.connection = connection();
  context.cancel = stopFlag();
  context.requestTime = prm_.startTime;
  context.baseUnitId = deviceId;
  context.settings = &option().notificationSettings();
  context.lookup = [this](const std::string& key) {
    return platform::Utf16ToUtf8(getText(key.c_str(), 1));
  };
  // On a false result only trace_ is set; message_ is left as it was.
  if (!StoreWarningPost(context, file)) {
    trace_ = success + u": ignore";
    return;
  }
  message_ = success;
}
