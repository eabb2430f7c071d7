// The test library of base-unit requests: HTTP requests as the base units
// send them (the X-Korvex- header lines around a body) and the bodies
// themselves, made with the command library's writers. Settings bodies come
// from settings_testing (SettingsSpec, Body); later request kinds add their
// documents here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "LdxKestrel/settings/tests/settings_test_support.h"
#include "ldx/core/format.h"

namespace kestrel_testing {

using settings_testing::Body;
using settings_testing::SettingsSpec;

// One base-unit request. Every header line the factory requires is set; a
// header whose value is std::nullopt is left out.
struct KestrelRequest {
  std::string type = "getOperationRequest";
  uint32_t serial = settings_testing::kBaseSerial;
  std::string sysCnt = "0";
  std::string regCnt = "0";
  std::optional<std::string> userAgent = "KestrelB/R.01.00.20";
  std::optional<std::string> apiVersion = "1.0";
  std::optional<std::string> contentType = "application/octet-stream";
  std::string path = "/kestrel/api";
  std::string body;
  // Lines added as written ("Name: value").
  std::vector<std::string> extraHeaders;

  KestrelRequest& counters(int32_t sys, int32_t reg) {
    sysCnt = std::to_string(sys);
    regCnt = std::to_string(reg);
    return *this;
  }

  // The raw request: request line, header lines, Content-Length, body.
  std::string http() const {
    std::string out = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    auto line = [&out](const std::string& name, const std::optional<std::string>& value) {
      if (value) out += name + ": " + *value + "\r\n";
    };
    line("User-Agent", userAgent);
    line("X-Korvex-API-Version", apiVersion);
    line("Content-Type", contentType);
    line("X-Korvex-Request-Type", type);
    line("X-Korvex-BaseUnit-Serial", korvex::Format("%08X", serial));
    line("X-Korvex-Setting-SysCnt", sysCnt);
    line("X-Korvex-Setting-RegCnt", regCnt);
    for (const std::string& extra : extraHeaders) out += extra + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return out;
  }
};

// A settings post of `spec` under the counters.
inline KestrelRequest SettingsPost(const SettingsSpec& spec, int32_t sys, int32_t reg) {
  KestrelRequest request;
  request.type = "postSettings";
  request.counters(sys, reg);
  const auto body = Body(spec);
  request.body.assign(body.begin(), body.end());
  return request;
}

}  // namespace kestrel_testing
