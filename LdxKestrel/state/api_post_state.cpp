/*
 * Handles a state post. It parses the body into EMONR commands, resolves the posting base unit and
 * its registration information for the posted counter, and syncs its remote units. It then hands
 * everything to UpdateStateDatabase in one StateContext. Abort is checked after parsing and again
 * just before storing.
 */
#include "LdxKestrel/state/api_post_state.h"

#include "LdxKestrel/state/error_codes.h"
#include "LdxKestrel/state/state_store.h"

void ApiPostState::doRun() {
  using namespace korvex::state;
  parseBody([&] {
    commands_ = StateBodyParser().parse(reinterpret_cast<const uint8_t*>(prm_.body.data()),
                                        static_cast<int32_t>(prm_.body.size()));
  });
  checkAbort(kCheckAfterBody);
  const uint32_t deviceId = getDeviceID();
  if (deviceId == 0) throw ldx::Exception(kNoDeviceId, 0);
  if (needPostSettings(deviceId)) throw NeedPostSettingsException(kNeedPostSettings);
  const auto current = getStoredRegInfo(deviceId, prm_.regCnt);
  if (current == nullptr) throw ldx::Exception(kNoRegInfo, 0);
  // The base unit's switch says whether its state is recorded at all.
  if (!current->headerFlag()) {
    // Returning with only a trace ends the request without error, and no state is written.
    trace_ = u"ignore : " + typeName();
    return;
  }
  syncDevices(deviceId, RemoteUnitSerials(*current));

  StateContext context;
  context.connection = connection();
  context.stopFlag = stopFlag();
  context.requestTime = prm_.startTime;
  context.baseUnitId = deviceId;
  context.regCnt = static_cast<uint32_t>(prm_.regCnt);
  context.commands = &commands_;
  context.currentRegInfo = current;
  // The store calls this only for an earlier counter. The lambda captures this, so it must not
  // outlive the handler; UpdateStateDatabase uses it only during the call.
  context.storedRegInfo = [this, deviceId](uint32_t regCnt) -> RegInfo {
    return getStoredRegInfo(deviceId, static_cast<int32_t>(regCnt));
  };
  checkAbort(kCheckBeforeStore);
  UpdateStateDatabase(std::move(context));
}
