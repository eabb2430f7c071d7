// SwitchyardObject: the router's object for one request. Run logs the
// request, picks the target library by the route file's prefixes or else by
// the kind of client, creates the target's own object, runs it with the
// path meant for it, logs the reply, and from then on answers the host's
// reply questions from the target.
//
// Ownership: holds the App it routes with and at most one target object
// (given back to its library when replaced or when this object goes).
// Thread-safety: one thread runs Run and reads the reply; Cancel may come
// from any thread: the target is published atomically.
#pragma once

#include <atomic>
#include <memory>

#include "Switchyard/app.h"
#include "kxlodestar/plugin.h"

namespace Switchyard {

class SwitchyardObject final : public KxLodestarPlugin::IObject {
 public:
  // REQUIRES: host and app not null.
  SwitchyardObject(KxLodestarPlugin::IHost* host, std::shared_ptr<const App> app);
  ~SwitchyardObject() override = default;

  const char16_t* GetName() override;
  const char16_t* GetVersion() override;
  // The target's result; kRunUnknownClientType, or kRunNoTarget when no
  // target object could be made (the reply is then 500 with no body).
  int Run(const char* request, int length, const char* from, const char* url) override;
  void Cancel() override;
  int GetStatusCode() override;
  const char* GetResponseHeader() override;
  const unsigned char* GetResponseContent() override;
  int GetResponseContentSize() override;
  const char16_t* GetResultText() override;

 private:
  int RouteAndRun(const char* request, int length, const char* from);

  KxLodestarPlugin::IHost* const host_;
  const std::shared_ptr<const App> app_;
  std::atomic<std::shared_ptr<KxLodestarPlugin::IObject>> target_;
};

}  // namespace Switchyard
