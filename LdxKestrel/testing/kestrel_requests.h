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
#include "platform/base64.h"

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

// `count` little-endian 2-byte values first, first + 1, ...
inline std::vector<uint8_t> Values16(uint16_t first, uint32_t count) {
  std::vector<uint8_t> data;
  for (uint32_t i = 0; i < count; ++i) {
    const auto v = static_cast<uint16_t>(first + i);
    data.push_back(static_cast<uint8_t>(v & 0xFF));
    data.push_back(static_cast<uint8_t>(v >> 8));
  }
  return data;
}

// `text` with its first `from` replaced by `to` (unchanged without one).
inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// --- Monitoring-data documents ("current_readings"). ---

// One channel: its current reading and the recorded values behind it.
struct MoniChannel {
  int num = 1;
  int state = 0;  // as posted
  uint32_t unixTime = 0;  // current reading
  std::string value = "21.5";
  std::optional<std::string> valid;  // attribute left out when absent
  std::string batt = "5";
  std::string type = "13";
  std::string recordTime;  // first value; "" for none
  std::string dataId;
  std::string interval;
  int count = 0;
  std::vector<uint8_t> data;
  std::string scaleExpr;
};

// A channel of type `type` (width bytes a value) recording `count` values
// `interval` seconds apart, the last at `lastTime` with data number
// `lastDataId`; value i is first + i.
inline MoniChannel Recorded(uint32_t lastTime, int lastDataId, int count, int interval = 600,
                            uint16_t first = 200, int type = 13) {
  MoniChannel ch;
  ch.unixTime = lastTime;
  ch.type = std::to_string(type);
  ch.recordTime = std::to_string(lastTime - static_cast<uint32_t>((count - 1) * interval));
  ch.dataId = std::to_string(lastDataId);
  ch.interval = std::to_string(interval);
  ch.count = count;
  ch.data = Values16(first, static_cast<uint32_t>(count));
  return ch;
}

struct MoniRemote {
  uint32_t serial = settings_testing::kPipitA1Serial;
  std::string model = "Kestrel R-64";
  int num = 1;
  std::string name = "unit";
  std::string rssi = "4";
  std::vector<MoniChannel> channels;
};

struct MoniGroup {
  int num = 1;
  std::string name = "G1";
  std::vector<MoniRemote> remotes;
};

struct MoniDocument {
  std::string version = "1.26";
  bool sample = false;
  bool withBase = true;
  uint32_t baseSerial = settings_testing::kBaseSerial;
  std::string baseModel = "Kestrel B-44";
  std::string baseName = "Base";
  std::vector<MoniGroup> groups;

  std::string xml() const {
    auto el = [](const std::string& name, const std::string& text) {
      return "<" + name + ">" + text + "</" + name + ">";
    };
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<file format=\"current_readings\" "
                      "version=\"" + version + "\"" + (sample ? " sample=\"1\"" : "") + ">";
    if (withBase) {
      out += "<base>" + el("serial", korvex::Format("%08X", baseSerial)) + el("model", baseModel) +
             el("name", baseName) + el("time_diff", "540") + el("std_bias", "0") +
             el("dst_bias", "0") + el("time_zone", "JST") + "</base>";
    }
    for (const MoniGroup& g : groups) {
      out += "<group>" + el("num", std::to_string(g.num)) + el("name", g.name);
      for (const MoniRemote& r : g.remotes) {
        out += "<remote>" + el("serial", korvex::Format("%08X", r.serial)) + el("model", r.model) +
               el("num", std::to_string(r.num)) + el("name", r.name) + el("rssi", r.rssi);
        for (const MoniChannel& c : r.channels) {
          out += "<ch>" + el("num", std::to_string(c.num)) + el("name", "ch") +
                 el("scale_expr", c.scaleExpr) + "<current state=\"" + std::to_string(c.state) +
                 "\">" + el("unix_time", std::to_string(c.unixTime)) +
                 el("time_str", "2026/12/14 10:00:00") +
                 (c.valid ? "<value valid=\"" + *c.valid + "\">" : std::string("<value>")) +
                 c.value + "</value>" + el("unit", "C") + el("batt", c.batt) + "</current>" +
                 "<record>" + el("type", c.count > 0 ? c.type : "") +
                 el("unix_time", c.recordTime) + el("data_id", c.dataId) +
                 el("interval", c.interval) + el("count", std::to_string(c.count)) +
                 el("data", platform::ToBase64(std::span<const uint8_t>(c.data))) + "</record></ch>";
        }
        out += "</remote>";
      }
      out += "</group>";
    }
    return out + "</file>";
  }
};

// A monitoring-data post of `document` under the counters.
inline KestrelRequest MonitoringPost(const MoniDocument& document, int32_t sys, int32_t reg) {
  KestrelRequest request;
  request.type = "postMonitoringData";
  request.counters(sys, reg);
  request.contentType = "text/xml";
  request.body = document.xml();
  return request;
}

// The settings a monitored base unit posts: recording on, every 10 minutes.
inline SettingsSpec RecordingSpec() {
  SettingsSpec spec;
  spec.recordingEnable = "1";
  return spec;
}

// --- Recorded-data documents ("recorded_data" 1.26) and push documents. ---

struct QszChannel {
  uint32_t serial = settings_testing::kPipitA1Serial;
  std::string model = "Kestrel R-64";
  std::string name = "door";  // the remote unit's name
  std::string tag;            // the channel's name
  int num = 1;
  std::string timeDiff = "540";
  std::string stdBias = "0";
  std::string dstBias = "60";
  std::string timeZone = "JST";
  int type = 13;
  uint32_t unixTime = 0;  // first record
  uint32_t dataId = 0;    // last record
  uint32_t interval = 60;
  uint32_t count = 0;
  std::vector<uint8_t> data;
  std::string upperLimit;
  std::string scaleExpr;
};

// `count` 2-byte records `interval` seconds apart from `first`, the last
// numbered `lastDataId`; record i holds value + i.
inline QszChannel Records(uint32_t first, uint32_t lastDataId, uint32_t count,
                          uint32_t interval = 60, uint16_t value = 100) {
  QszChannel ch;
  ch.unixTime = first;
  ch.dataId = lastDataId;
  ch.interval = interval;
  ch.count = count;
  ch.data = Values16(value, count);
  return ch;
}

struct QszDocument {
  std::string version = "1.26";
  bool sample = false;
  std::optional<std::string> name;
  std::vector<QszChannel> channels;

  std::string xml() const {
    auto el = [](const std::string& n, const std::string& text) {
      return "<" + n + ">" + text + "</" + n + ">";
    };
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<file format=\"recorded_data\" "
                      "version=\"" + version + "\"" + (sample ? " sample=\"\"" : "") +
                      (name ? " name=\"" + *name + "\"" : "") + ">";
    out += "<base>" + el("serial", korvex::Format("%08X", settings_testing::kBaseSerial)) +
           el("model", "Kestrel B-44") + el("name", "Base") + "</base>";
    for (const QszChannel& c : channels) {
      out += "<ch>" + el("serial", korvex::Format("%08X", c.serial)) + el("model", c.model) +
             "<name tag=\"" + c.tag + "\">" + c.name + "</name>" + el("num", std::to_string(c.num)) +
             el("time_diff", c.timeDiff) + el("std_bias", c.stdBias) + el("dst_bias", c.dstBias) +
             el("time_zone", c.timeZone) + el("count", std::to_string(c.count)) +
             el("type", std::to_string(c.type)) + el("unix_time", std::to_string(c.unixTime)) +
             el("data_id", std::to_string(c.dataId)) + el("interval", std::to_string(c.interval)) +
             el("data", platform::ToBase64(std::span<const uint8_t>(c.data))) +
             el("upper_limit", c.upperLimit) + el("lower_limit", "") +
             el("scale_expr", c.scaleExpr) + el("record_prop", "") + "</ch>";
    }
    return out + "</file>";
  }
};

// A push document announcing `count` records of a unit.
inline std::string PushDocument(uint32_t serial, const std::string& unitName, int count,
                                const std::optional<std::string>& name = std::nullopt,
                                bool sample = false) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<file format=\"push_pipitp\"";
  if (name) out += " name=\"" + *name + "\"";
  if (sample) out += " sample=\"\"";
  out += "><record><serial>" + korvex::Format("%08X", serial) + "</serial><name>" + unitName +
         "</name><count>" + std::to_string(count) + "</count></record></file>";
  return out;
}

// A recorded-data post of `body` under the counters.
inline KestrelRequest RecordedPost(const std::string& body, int32_t sys, int32_t reg) {
  KestrelRequest request;
  request.type = "postRecordedData";
  request.counters(sys, reg);
  request.contentType = "text/xml";
  request.body = body;
  return request;
}

}  // namespace kestrel_testing
