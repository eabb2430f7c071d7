// The handlers of the device logs: postLogs (request type 4), with which a
// base unit posts the newest entries of its event log, and the read-back
// that applications reach under "/kestrel/app/logs/".
#pragma once

#include "LdxKestrel/frame/api_device.h"
#include "LdxKestrel/logs/post_logs.h"

class ApiPostLogs : public ApiDevice {
 public:
  using ApiDevice::ApiDevice;

 protected:
  void doRun() override;

 private:
  korvex::logs::LogItems items_;
};

// No firmware gate and no settings check: applications, not base units,
// read the logs. Answers gzip-compressed JSON.
class GetLogsApi : public ApiBase {
 public:
  using ApiBase::ApiBase;

 protected:
  void doRun() override;
  // Success with JSON content; keeps the body and the trace text.
  void setSuccess() override;
};
