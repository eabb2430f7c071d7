// Small helpers of the client API tests: raw requests, and a plug-in object
// over a test host whose options are loaded.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "LdxComApi/api_run_factory.h"
#include "LdxComApi/ldx_com_api_plugin_object.h"
#include "LdxComApi/ldx_com_api_plugin_option.h"
#include "LdxComApi/tests/comapi_test_host.h"

namespace comapi_test {

// A raw POST of `body` to `path` with the extra header lines (each ended by
// CR LF).
inline std::string Request(const std::string& path, const std::string& body = "",
                           const std::string& extra_headers = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: localhost\r\n" + extra_headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One request through a plug-in object: its result and reply.
struct Reply {
  int result = 0;
  int status = 0;
  std::string header;
  std::string body;
  std::string result_text;
};

inline Reply RunObject(KxLodestarPlugin::IObject& object, const std::string& request,
                       const std::string& url) {
  Reply reply;
  reply.result =
      object.Run(request.data(), static_cast<int>(request.size()), "127.0.0.1", url.c_str());
  reply.status = object.GetStatusCode();
  reply.header = object.GetResponseHeader();
  if (object.GetResponseContent() != nullptr) {
    reply.body.assign(reinterpret_cast<const char*>(object.GetResponseContent()),
                      static_cast<size_t>(object.GetResponseContentSize()));
  }
  reply.result_text = platform::Utf16ToUtf8(object.GetResultText());
  return reply;
}

// Options loaded from a test host; the URL table is the test's to fill.
class ComApiTest : public ::testing::Test {
 protected:
  void LoadOptions() {
    option_.loadBase(&host_);
    option_.setLibraryInfo(u"LdxComApi", u"1.30");
  }

  // Runs `request` through a new object: the path of the request line is
  // the url.
  Reply RunPath(const std::string& path, const std::string& body = "",
                const std::string& extra_headers = "") {
    comapi::LdxComApiPluginObject object(&option_, &factory_);
    return RunObject(object, Request(path, body, extra_headers), path);
  }

  TestHost host_;
  comapi::LdxComApiPluginOption option_;
  comapi::ApiRunFactory factory_;
};

}  // namespace comapi_test
