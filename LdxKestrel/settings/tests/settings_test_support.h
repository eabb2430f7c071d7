// Building base-unit settings for tests: settings bodies as the base units
// post them (the nine answers), registration images and virtual-group data,
// and an assertion helper that gives an exception's code as text.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "LdxKestrel/com/com_lib_exception.h"
#include "LdxKestrel/com/reg_info_v2_remote_units.h"
#include "LdxKestrel/com/tcmd.h"
#include "LdxKestrel/com/tests/reg_image.h"
#include "LdxKestrel/settings/base_unit_settings.h"
#include "LdxKestrel/settings/kestrel_bw_settings_factory.h"
#include "kxlodestar/plugin.h"
#include "ldx/core/exception.h"

namespace settings_testing {

using korvex::com::Bytes;
using namespace korvex::com::testing;

// A host that only lends the test's connection.
class TestHost : public KxLodestarPlugin::IHost, public KxLodestarPlugin::IDatabase {
 public:
  explicit TestHost(sqlite3* db) : db_(db) {}
  int GetId() override { return 0; }
  KxLodestarPlugin::ISettings* GetSettings() override { return nullptr; }
  KxLodestarPlugin::IMessenger* GetMessenger() override { return nullptr; }
  KxLodestarPlugin::ILog* GetLog() override { return nullptr; }
  KxLodestarPlugin::IDatabase* GetDatabase() override { return this; }
  void AddPluginVersion(const char16_t*) override {}
  sqlite3* GetHandle() override { return db_; }

 private:
  sqlite3* db_;
};

// Serials whose products exist in the master data (destination 5).
constexpr uint32_t SerialOf(uint32_t model_bits, uint32_t low, bool bit16 = false) {
  return 0x50000000u | (model_bits << 17) | (bit16 ? 0x10000u : 0u) | low;
}
constexpr uint32_t kBaseSerial = SerialOf(44, 0x01);     // base unit, model 44
constexpr uint32_t kPipitA2Serial = SerialOf(66, 0x10);  // PipitA, two channels
constexpr uint32_t kPipitA1Serial = SerialOf(64, 0x11);  // PipitA, one channel
constexpr uint32_t kPipitESerial = SerialOf(97, 0x12);   // PipitE family 97
constexpr uint32_t kPipitMSerial = SerialOf(96, 0x13);   // PipitM, six channels
constexpr uint32_t kPipitNSerial = SerialOf(98, 0x14);   // PipitN, three channels
constexpr uint32_t kUnknownProductSerial = 0x70000000u | (66u << 17) | 0x15;  // no product

inline std::string Dst(const std::string& bias) { return std::string(23, '0') + bias; }

// A remote-unit record image.
struct Unit {
  uint8_t type = korvex::com::KestrelB::kPipitAType;
  uint32_t serial = kPipitA2Serial;
  uint16_t interval = 60;
  std::string name = "unit";
  bool warning = true;  // byte 5 bit 0
  uint8_t subType = 0;  // byte 36 (PipitE, PipitP)
  std::function<void(Bytes&)> edit;

  Bytes image() const {
    Bytes b = UnitBlock(type, serial, interval, name);
    if (warning) b[5] |= 1;
    if (subType != 0) b[36] = subType;
    if (edit) edit(b);
    return b;
  }
};

inline Unit PipitA(uint32_t serial, const std::string& name = "unit") {
  Unit u;
  u.serial = serial;
  u.name = name;
  return u;
}

inline Unit PipitE(uint32_t serial, uint8_t subType, const std::string& name = "unit") {
  Unit u;
  u.type = korvex::com::KestrelB::kPipitEType;
  u.serial = serial;
  u.subType = subType;
  u.name = name;
  return u;
}

struct Group {
  std::string name;
  std::vector<Unit> units;
  uint64_t id = 0;  // the group identifier, bytes 8-15 (little-endian)
};

inline Bytes RegistrationImage(const std::vector<Group>& groups, bool headerFlag = false) {
  Bytes image = HeaderBlock(static_cast<uint8_t>(groups.size()), headerFlag);
  for (const Group& g : groups) {
    Bytes group = GroupBlock(0, static_cast<uint8_t>(g.units.size()), g.name);
    for (size_t i = 0; i < 8; ++i) group[8 + i] = static_cast<uint8_t>(g.id >> (8 * i));
    image.insert(image.end(), group.begin(), group.end());
    for (const Unit& u : g.units) {
      const Bytes unit = u.image();
      image.insert(image.end(), unit.begin(), unit.end());
    }
  }
  return image;
}

// RVGRP data of virtual groups {name, serials}.
inline Bytes GroupsData(const std::vector<std::pair<std::string, std::vector<uint32_t>>>& groups) {
  Bytes data(16, 0);
  const uint8_t head[] = {'V', 'G', 'R', 'P', 1, static_cast<uint8_t>(groups.size())};
  std::copy(std::begin(head), std::end(head), data.begin());
  for (const auto& [name, serials] : groups) {
    data.push_back(static_cast<uint8_t>(name.size()));
    data.insert(data.end(), name.begin(), name.end());
    data.push_back(static_cast<uint8_t>(serials.size()));
    data.insert(data.end(), 3, 0);
    for (uint32_t s : serials) {
      for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(s >> (8 * i)));
    }
  }
  return data;
}

inline constexpr const char* kOk = "0002-0000";

// The answers a base unit posts; a field left empty (std::nullopt) leaves
// its command unanswered.
struct SettingsSpec {
  std::string name = "Base";
  std::string diff = "+0900";
  std::string dst = Dst("+60");
  std::string zone = "JST";
  std::string firmware = "R.01.00.05";
  std::string utc = "1700000000";
  std::optional<std::string> warningEnable = "1";
  std::vector<Group> groups = {{"G1", {Unit{}}}};
  Bytes groupsData = GroupsData({});
  std::string rdtimStatus = kOk;
  std::string rcurpStatus = kOk;
  std::optional<std::string> recordingEnable;  // RCURP ENABLE; absent by default
  bool withRegistration = true;  // false: no RSETF answer
  bool headerFlag = false;  // bit 0 of the registration header's byte 4: state recording
};

inline Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A frame of `name` with text parameters.
inline Bytes TextFrame(const std::string& name,
                       std::vector<std::pair<std::string, std::string>> params) {
  korvex::com::TcmdPrms prms;
  for (const auto& [key, value] : params) prms.setText(key, value);
  return korvex::com::Tcmd::makeTcmdPrmsFrame(name, prms);
}

inline Bytes Body(const SettingsSpec& s) {
  auto frame = [](const std::string& name, std::vector<std::pair<std::string, Bytes>> params) {
    korvex::com::TcmdPrms prms;
    for (auto& [key, value] : params) prms[key] = std::move(value);
    return korvex::com::Tcmd::makeTcmdPrmsFrame(name, prms);
  };
  std::vector<Bytes> frames;
  frames.push_back(frame("RBLEP", {{"STATUS", TextBytes(kOk)}}));
  std::vector<std::pair<std::string, Bytes>> rcurp = {{"STATUS", TextBytes(s.rcurpStatus)},
                                                      {"INT", TextBytes("10")}};
  if (s.recordingEnable) rcurp.emplace_back("ENABLE", TextBytes(*s.recordingEnable));
  frames.push_back(frame("RCURP", std::move(rcurp)));
  frames.push_back(frame("RDTIM", {{"STATUS", TextBytes(s.rdtimStatus)},
                                   {"DIFF", TextBytes(s.diff)},
                                   {"DST", TextBytes(s.dst)},
                                   {"ZONE", TextBytes(s.zone)},
                                   {"UTC", TextBytes(s.utc)}}));
  frames.push_back(frame("RNETP", {{"STATUS", TextBytes(kOk)}}));
  if (s.withRegistration) {
    frames.push_back(frame("RSETF", {{"STATUS", TextBytes(kOk)},
                                     {"OFFSET", TextBytes("0")},
                                     {"DATA", RegistrationImage(s.groups, s.headerFlag)}}));
  }
  frames.push_back(frame("RSUCP", {{"STATUS", TextBytes(kOk)}}));
  frames.push_back(frame(
      "RUINF",
      {{"STATUS", TextBytes(kOk)}, {"NAME", TextBytes(s.name)}, {"FWV", TextBytes(s.firmware)}}));
  frames.push_back(frame("RVGRP", {{"STATUS", TextBytes(kOk)}, {"DATA", s.groupsData}}));
  if (s.warningEnable) {
    frames.push_back(
        frame("RWARP", {{"STATUS", TextBytes(kOk)}, {"ENABLE", TextBytes(*s.warningEnable)}}));
  }
  Bytes body;
  for (const Bytes& f : frames) {
    body.insert(body.end(), f.begin(), f.end());
    body.push_back('\n');
  }
  return body;
}

inline std::shared_ptr<KestrelBWSettings> Read(const Bytes& body) {
  KestrelBWSettingsFactory factory;
  factory.read(body.data(), static_cast<int32_t>(body.size()));
  return factory.getResult();
}

inline std::shared_ptr<KestrelBWSettings> Build(const SettingsSpec& spec) {
  return Read(Body(spec));
}

// Three full groups of 255 records: an image longer than one frame's length
// field can describe.
inline Bytes HugeRegistrationImage() {
  std::vector<Group> groups;
  for (int g = 0; g < 3; ++g) {
    Group group{"G" + std::to_string(g), {}};
    for (int u = 0; u < 255; ++u) {
      group.units.push_back(PipitA(SerialOf(66, static_cast<uint32_t>(g * 256 + u))));
    }
    groups.push_back(group);
  }
  return RegistrationImage(groups);
}

// Feeds `image` to the settings in RSETF chunks, as a base unit sends it.
inline void FeedRegistration(KestrelBWSettings& settings, const Bytes& image) {
  constexpr size_t kChunk = 30000;
  for (size_t offset = 0; offset < image.size(); offset += kChunk) {
    korvex::com::TcmdPrms prms;
    prms.setText("STATUS", kOk);
    prms.setText("OFFSET", std::to_string(offset));
    const size_t end = std::min(image.size(), offset + kChunk);
    prms["DATA"] = Bytes(image.begin() + offset, image.begin() + end);
    settings.setFrame("RSETF", korvex::com::Tcmd::makeTcmdPrmsFrame("RSETF", prms));
  }
}

// "code,subcode" of the ldx::Exception `call` throws, "com code,subcode" of
// a ComLibException, or "none".
inline std::string Code(const std::function<void()>& call) {
  try {
    call();
  } catch (const ldx::Exception& e) {
    return std::to_string(e.code) + "," + std::to_string(e.subCode);
  } catch (const korvex::com::ComLibException& e) {
    return "com " + std::to_string(e.m_code) + "," + std::to_string(e.m_subcode);
  }
  return "none";
}

}  // namespace settings_testing
