// /api/get/ and /api/post/: forwards a client's request to a remote web
// service the operator has listed and hands its reply back.
//
//   /api/<get|post>/<http|https>/<host>/<remote path>[?query]
//
// The method is GET or POST in any letter case; https goes over TLS to port
// 443 and http in plain to port 80, unless the host's entry in
// LdxComApi-ForwardHosts names a port. Only listed hosts are reached. The
// reply header is the remote's Content-Type line alone and the body is the
// remote body, gzip-decoded; failures are error bodies (error_codes.h).
//
// One handler per request, run on its thread; onCancel may come from any
// other thread and ends a waiting transfer at once.
#pragma once

#include <string>

#include "LdxComApi/apiDelegate/qvr_request.h"
#include "LdxComApi/api_run_base.h"

namespace comapi {

struct ForwardSettings;

class ApiDelegate : public ApiRunBase {
 public:
  void DoRun() override;
  void onCancel() override { request_.wake(); }

  // Splits `url` after its "/api/": the method segment upper-cased into
  // `method` (GET or POST), the rest into `target`. Throws
  // ApiArgumentException 201710, 201711, 201712 (sub-code 4).
  static void getURL(const std::string& url, std::string& method, std::string& target);

  // Forwards to `target` ("<scheme>/<host>/<remote path>", the query
  // appended to the path), within the run's deadline (Plugin-Timeout, as
  // every request). Throws ApiArgumentException 201715 to 201718 before any
  // connection, ApiErrorException 201720 "busy" when every forwarding slot
  // is taken (ForwardSettings::slots), the ApiErrorException of QvrRequest,
  // and the abort exceptions (201724).
  void run(const std::string& method, const std::string& target);

  // Where forwarding may go; the plug-in option's by default.
  void setForwardSettings(const ForwardSettings* settings) { settings_ = settings; }

 private:
  const ForwardSettings* settings_ = nullptr;
  QvrRequest request_;
};

}  // namespace comapi
