/*
 * Tests compareRemoteUnits through a one-line text per entry, and the helpers declared in
 * settings_remote_unit_info.h: property rows, per-model channel comparison, and lookups in
 * registration trees. Each case builds an old and a new post from settings specs and hands them to
 * a SettingsUpdateDB that has only oldInfo and newInfo set. No connection is given, so these tests
 * prove the comparison needs none.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "LdxKestrel/settings/settings_remote_unit_info.h"
#include "LdxKestrel/settings/settings_update_db.h"
#include "LdxKestrel/settings/tests/settings_test_support.h"

namespace {

using namespace settings_testing;
using namespace korvex::com::KestrelB;

// Both sides get the same serial, kBaseSerial, and leave deviceId at 0.
std::shared_ptr<SettingsBaseUnitInfo> Info(std::shared_ptr<BaseUnitSettings> settings) {
  auto info = std::make_shared<SettingsBaseUnitInfo>();
  info->serial = kBaseSerial;
  info->settings = std::move(settings);
  return info;
}

// Each entry as "<serial low byte> <flags> ch=<chChanged> count=<old>><new>
// warn=<0|1|-> group=<name>"; flags: N new record, R removed, C changed.
std::string Render(const std::vector<SettingsRemoteUnitInfo>& entries) {
  std::string out;
  for (const auto& e : entries) {
    char serial[8];
    // Only the low byte of the serial is printed, e.g. "10" for the two-channel PipitA and "12"
    // for the PipitE.
    std::snprintf(serial, sizeof serial, "%02X", e.serial & 0xFF);
    std::string chs;
    // One digit per channel, channel 1 first.
    for (bool c : e.chChanged) chs += c ? '1' : '0';
    out +=
        std::string(serial) + (e.removed ? " R" : "") + (e.changed ? " C" : "") + " ch=" + chs +
        " count=" +
        (e.chCount ? std::to_string(e.chCount->oldCount) + ">" + std::to_string(e.chCount->newCount)
                   : "-") +
        " warn=" + (e.warningSetting ? (*e.warningSetting ? "1" : "0") : "-") +
        " group=" + e.groupName + ";";
  }
  return out;
}

std::string Compare(std::shared_ptr<BaseUnitSettings> oldSettings,
                    std::shared_ptr<BaseUnitSettings> newSettings) {
  SettingsUpdateDB storage;
  storage.oldInfo = Info(std::move(oldSettings));
  storage.newInfo = Info(std::move(newSettings));
  return Render(storage.compareRemoteUnits());
}

// Two units in one group: PipitA with two channels (10) and PipitE with one
// (12).
SettingsSpec TwoUnits() {
  SettingsSpec spec;
  // "a" and "e" are the unit names that the cases rename or check.
  spec.groups = {{"G1", {PipitA(kPipitA2Serial, "a"), PipitE(kPipitESerial, 161, "e")}}};
  return spec;
}

TEST(CompareRemoteUnits, KindsOfDifference) {
  struct Case {
    const char* what;
    std::function<void(SettingsSpec&)> before;  // applied to the old post
    std::function<void(SettingsSpec&)> after;   // applied to the new post
    const char* expected;
  };
  auto same = [](SettingsSpec&) {};
  // a gives a reference to the first unit (the PipitA), so a case can edit that unit alone.
  const auto a = [](SettingsSpec& s) -> Unit& { return s.groups[0].units[0]; };
  const Case cases[] = {
      {"same post", same, same,
       "10 ch=00 count=- warn=- group=G1;12 ch=0 count=- warn=- group=G1;"},
      {"time difference", same, [](SettingsSpec& s) { s.diff = "+0800"; },
       "10 C ch=00 count=- warn=- group=G1;12 C ch=0 count=- warn=- group=G1;"},
      {"time zone", same, [](SettingsSpec& s) { s.zone = "KST"; },
       "10 C ch=00 count=- warn=- group=G1;12 C ch=0 count=- warn=- group=G1;"},
      {"daylight bias", same, [](SettingsSpec& s) { s.dst = Dst("+30"); },
       "10 C ch=00 count=- warn=- group=G1;12 C ch=0 count=- warn=- group=G1;"},
      {"name", same, [a](SettingsSpec& s) { a(s).name = "renamed"; },
       "10 C ch=00 count=- warn=- group=G1;12 ch=0 count=- warn=- group=G1;"},
      {"registration group renamed", same, [](SettingsSpec& s) { s.groups[0].name = "G9"; },
       "10 C ch=00 count=- warn=- group=G9;12 C ch=0 count=- warn=- group=G9;"},
      {"moved to another virtual group",
       [](SettingsSpec& s) {
         s.groupsData = GroupsData({{"V1", {kPipitA2Serial}}});
       },
       [](SettingsSpec& s) {
         s.groupsData = GroupsData({{"V2", {kPipitA2Serial}}});
       },
       "10 C ch=00 count=- warn=- group=V2;12 ch=0 count=- warn=- group=G1;"},
      {"same virtual group",
       [](SettingsSpec& s) {
         s.groupsData = GroupsData({{"V1", {kPipitESerial}}});
       },
       [](SettingsSpec& s) {
         s.groupsData = GroupsData({{"V1", {kPipitESerial}}});
       },
       "10 ch=00 count=- warn=- group=G1;12 ch=0 count=- warn=- group=V1;"},
      {"recording interval", same, [a](SettingsSpec& s) { a(s).interval = 120; },
       "10 ch=11 count=- warn=- group=G1;12 ch=0 count=- warn=- group=G1;"},
      {"channel 2 upper limit, switch off", same,
       [a](SettingsSpec& s) { a(s).edit = [](Bytes& b) { Put16(b, 30, 999); }; },
       "10 ch=00 count=- warn=- group=G1;12 ch=0 count=- warn=- group=G1;"},
      {"channel 2 upper limit, switch on",
       [a](SettingsSpec& s) { a(s).edit = [](Bytes& b) { Put8(b, 32, 0x08); }; },
       [a](SettingsSpec& s) {
         a(s).edit = [](Bytes& b) {
           Put8(b, 32, 0x08);
           Put16(b, 30, 999);
         };
       },
       "10 ch=01 count=- warn=- group=G1;12 ch=0 count=- warn=- group=G1;"},
      {"channel 1 type", same,
       [a](SettingsSpec& s) { a(s).edit = [](Bytes& b) { Put8(b, 12, 7); }; },
       "10 ch=10 count=- warn=- group=G1;12 ch=0 count=- warn=- group=G1;"},
      {"PipitE becomes a two-channel model", same,
       [](SettingsSpec& s) { s.groups[0].units[1].subType = 165; },
       "10 ch=00 count=- warn=- group=G1;12 C ch=11 count=1>2 warn=- group=G1;"},
      {"PipitE changes within one-channel models", same,
       [](SettingsSpec& s) { s.groups[0].units[1].subType = 162; },
       "10 ch=00 count=- warn=- group=G1;12 C ch=1 count=- warn=- group=G1;"},
      {"unit removed", same, [](SettingsSpec& s) { s.groups[0].units.pop_back(); },
       "10 ch=00 count=- warn=- group=G1;12 R C ch=0 count=- warn=- group=G1;"},
      {"unit added", [](SettingsSpec& s) { s.groups[0].units.pop_back(); }, same,
       "10 ch=00 count=- warn=- group=G1;12 C ch=1 count=- warn=1 group=G1;"},
      {"unit twice in the old registration",
       [](SettingsSpec& s) {
         s.groups.push_back({"G2", {PipitA(kPipitA2Serial, "a")}});
       },
       same,
       "10 ch=00 count=- warn=- group=G1;12 ch=0 count=- warn=- group=G1;"
       "10 R C ch=00 count=- warn=- group=G1;"},  // found again: the first occurrence
      {"warnings switched off at the base unit", same,
       [](SettingsSpec& s) { s.warningEnable = "0"; },
       "10 ch=00 count=- warn=0 group=G1;12 ch=0 count=- warn=0 group=G1;"},
      {"warnings switched off for one unit", same, [a](SettingsSpec& s) { a(s).warning = false; },
       "10 ch=00 count=- warn=0 group=G1;12 ch=0 count=- warn=- group=G1;"},
      {"base unit switch on, unit switch off throughout",
       [a](SettingsSpec& s) {
         s.warningEnable = "0";
         a(s).warning = false;
       },
       [a](SettingsSpec& s) { a(s).warning = false; },
       "10 ch=00 count=- warn=- group=G1;12 ch=0 count=- warn=1 group=G1;"},
  };
  for (const Case& c : cases) {
    // Every case starts from two fresh copies of TwoUnits, so no edit leaks into the next case.
    SettingsSpec before = TwoUnits();
    SettingsSpec after = TwoUnits();
    c.before(before);
    c.after(after);
    std::string got;
    const std::string code = Code([&] { got = Compare(Build(before), Build(after)); });
    EXPECT_EQ(code == "none" ? got : code, c.expected) << c.what;
  }
}

// Against SettingsBaseUnitEmpty every unit is new: changed, with all channels flagged and warn
// equal to the base unit's switch.
TEST(CompareRemoteUnits, AgainstNothingStoredEverythingIsNew) {
  auto newSettings = Build(TwoUnits());
  EXPECT_EQ(Compare(std::make_shared<SettingsBaseUnitEmpty>(), newSettings),
            "10 C ch=11 count=- warn=1 group=G1;12 C ch=1 count=- warn=1 group=G1;");

  SettingsSpec off = TwoUnits();
  off.warningEnable = "0";
  EXPECT_EQ(Compare(std::make_shared<SettingsBaseUnitEmpty>(), Build(off)),
            "10 C ch=11 count=- warn=0 group=G1;12 C ch=1 count=- warn=0 group=G1;");
}

TEST(CompareRemoteUnits, EntriesCarryRecordAndTimeOfTheirSide) {
  SettingsSpec before = TwoUnits();
  SettingsSpec after = TwoUnits();
  after.groups[0].units.pop_back();
  after.diff = "+0100";
  SettingsUpdateDB storage;
  storage.oldInfo = Info(Build(before));
  storage.newInfo = Info(Build(after));
  const auto entries = storage.compareRemoteUnits();
  ASSERT_EQ(entries.size(), 2u);
  // Each entry takes the time info of its own side: the new +0100 gives 60 minutes, while the
  // removed unit keeps the old 540.
  EXPECT_EQ(entries[0].timeDiffInfo->timeDiff, 60);
  EXPECT_EQ(entries[1].timeDiffInfo->timeDiff, 540);  // the removed unit keeps the old time
  EXPECT_EQ(entries[1].record->name(), "e");
  // deviceId and warnInfo stay empty because only the storage fills them.
  EXPECT_EQ(entries[0].deviceId, 0u);
  EXPECT_FALSE(entries[0].warnInfo);

  // An incomplete new registration.
  storage.newInfo = Info(std::make_shared<KestrelBWSettings>());
  EXPECT_EQ(Code([&] { storage.compareRemoteUnits(); }), "503411,0");
  // Old records without settings: nothing to compare with, no crash.
  storage.oldInfo = Info(nullptr);
  // With the old settings missing, 503410 is given although the new registration is also
  // incomplete.
  EXPECT_EQ(Code([&] { storage.compareRemoteUnits(); }), "503410,0");
}

TEST(SettingsRemoteUnitInfo, PropertyRowInMinutesAndSensorTypeOfTheModel) {
  struct Case {
    uint8_t subType;
    int32_t sensorType;
  } cases[] = {{161, 1}, {162, 2}, {163, 4}, {164, 3}, {165, 5}, {0, 0}};
  // The sensor type follows the PipitE sub-type without any order: 163 gives 4 and 164 gives 3; an
  // unknown sub-type of 0 gives 0.
  for (const Case& c : cases) {
    auto record = std::make_shared<RegInfoV2RemoteUnitPipitE>();
    const Bytes image = PipitE(kPipitESerial, c.subType, "e").image();
    std::copy(image.begin(), image.end(), record->bytes().begin());
    // The time settings are taken as minutes and copied into the row unchanged.
    auto time = std::make_shared<TimeDiffInfo>(TimeDiffInfo{540, 60, 0, "JST"});
    SettingsRemoteUnitInfo entry;
    entry.setRemoteUnit(record, time);
    entry.parentId = 7;
    entry.groupName = "G";
    const auto row = entry.makeDeviceProperty();
    EXPECT_EQ(row.sensor_type.value, c.sensorType) << int(c.subType);
    EXPECT_EQ(row.time_diff.value, 540);
    EXPECT_EQ(row.dst_bias.value, 60);
    EXPECT_EQ(row.parent_id.value, 7u);
    EXPECT_EQ(row.name.value, "e");
    EXPECT_EQ(row.group_name.value, "G");
    EXPECT_FALSE(row.model.isSet);
  }
  SettingsRemoteUnitInfo entry;
  // A null record is refused with 503450, and the entry keeps no record, so makeDeviceProperty
  // then fails with 503460.
  EXPECT_EQ(Code([&] { entry.setRemoteUnit(nullptr, std::make_shared<TimeDiffInfo>()); }),
            "503450,0");
  EXPECT_EQ(Code([&] { entry.makeDeviceProperty(); }), "503460,0");
}

template <class Record>
std::shared_ptr<Record> Make(const Unit& unit) {
  // The image is copied over a default record's bytes, so it must not be longer than the record of
  // that class.
  auto record = std::make_shared<Record>();
  const Bytes image = unit.image();
  std::copy(image.begin(), image.end(), record->bytes().begin());
  return record;
}

// A record of a type no model has.
class OddRecord : public RegInfoV2RemoteUnit {
 public:
  // Type 200 belongs to no model, so a comparison of two such records ends in 507069.
  OddRecord() : RegInfoV2RemoteUnit(kLength, kLength, 200) {}
};

TEST(IsChannelSettingChanged, RecordsAndChannelsAreChecked) {
  const auto a2 = Make<RegInfoV2RemoteUnitPipitA>(PipitA(kPipitA2Serial));
  const auto a1 = Make<RegInfoV2RemoteUnitPipitA>(PipitA(kPipitA1Serial));
  const auto e265 = Make<RegInfoV2RemoteUnitPipitE>(PipitE(kPipitESerial, 161));
  const auto e269 = Make<RegInfoV2RemoteUnitPipitE>(PipitE(kPipitESerial, 165));
  Unit m;
  m.type = kPipitMType;
  m.serial = kPipitMSerial;
  const auto m96 = Make<RegInfoV2RemoteUnitPipitM>(m);
  Unit n;
  n.type = kPipitNType;
  n.serial = kPipitNSerial;
  const auto n98 = Make<RegInfoV2RemoteUnitPipitN>(n);
  Unit p;
  p.type = kPipitPType;
  p.serial = SerialOf(63, 0x16);
  const auto p63 = Make<RegInfoV2RemoteUnitPipitP>(p);
  // eSameSerial shares the PipitA's serial but not its type, which gives 507051. aAsE is a PipitE
  // object whose type byte says PipitA, the wrong class for its type.
  const auto eSameSerial = Make<RegInfoV2RemoteUnitPipitE>(PipitE(kPipitA2Serial, 0));
  auto aAsE = Make<RegInfoV2RemoteUnitPipitE>(PipitE(kPipitA2Serial, 0));
  aAsE->bytes()[2] = kPipitAType;
  auto odd = std::make_shared<OddRecord>();
  odd->bytes()[6] = kPipitA2Serial & 0xFF;
  // The serial is written little-endian into bytes 6 to 9, as the shifts show, so odd matches the
  // PipitA's serial.
  for (int i = 0; i < 4; ++i) odd->bytes()[6 + i] = (kPipitA2Serial >> (8 * i)) & 0xFF;
  // odd2 is a copy, so the two sides are distinct objects with equal bytes.
  auto odd2 = std::make_shared<OddRecord>(*odd);

  struct Case {
    const char* what;
    int channel;
    std::shared_ptr<RegInfoV2RemoteUnit> o, n;
    const char* expected;
  } cases[] = {
      {"PipitA ch 2", 2, a2, a2, "false"},
      {"PipitA ch 3", 3, a2, a2, "507002,0"},
      {"PipitA one channel, ch 2", 2, a1, a1, "507001,0"},
      {"serials differ", 1, a2, a1, "507050,0"},
      {"types differ", 1, a2, eSameSerial, "507051,0"},
      {"old of the wrong class", 1, aAsE, a2, "507052,0"},
      {"new of the wrong class", 1, a2, aAsE, "507053,0"},
      {"PipitE one channel, ch 2", 2, e265, e265, "507011,0"},
      {"PipitE two channels, ch 2", 2, e269, e269, "false"},
      {"PipitE two channels, ch 3", 3, e269, e269, "507012,0"},
      {"PipitE sub-type differs", 3, e265, e269, "true"},
      {"PipitM ch 6", 6, m96, m96, "false"},
      {"PipitM ch 7", 7, m96, m96, "507021,0"},
      {"PipitN ch 3", 3, n98, n98, "false"},
      {"PipitN ch 4", 4, n98, n98, "507031,0"},
      {"PipitP ch 1", 1, p63, p63, "false"},
      {"PipitP ch 2", 2, p63, p63, "507042,0"},
      {"unknown type", 1, odd, odd2, "507069,0"},
  };
  // The channel ranges are two or one for PipitA, one for PipitE 161, two for PipitE 165, six for
  // PipitM, three for PipitN and one for PipitP. A differing PipitE sub-type gives true even for
  // channel 3, so it is reported before the channel is checked.
  for (const Case& c : cases) {
    std::string got;
    const std::string code =
        Code([&] { got = IsChannelSettingChanged(c.channel, *c.o, *c.n) ? "true" : "false"; });
    EXPECT_EQ(code == "none" ? got : code, c.expected) << c.what;
  }
}

TEST(IsChannelSettingChanged, FieldsComparedPerModel) {
  // PipitM channel 5: only the interval and the upper limit describe it.
  Unit m;
  m.type = kPipitMType;
  m.serial = kPipitMSerial;
  const auto m0 = Make<RegInfoV2RemoteUnitPipitM>(m);
  // Only channel 5's switch changes, so channels 6 and 1 stay unchanged.
  m.edit = [](Bytes& b) { Put8(b, 47, 0x01); };  // channel 5 upper switch
  const auto m5 = Make<RegInfoV2RemoteUnitPipitM>(m);
  EXPECT_TRUE(IsChannelSettingChanged(5, *m0, *m5));
  EXPECT_FALSE(IsChannelSettingChanged(6, *m0, *m5));
  EXPECT_FALSE(IsChannelSettingChanged(1, *m0, *m5));

  // PipitE with a scale text: a changed text changes both channels.
  auto e = Make<RegInfoV2RemoteUnitPipitE>(PipitE(kPipitESerial, 165));
  auto scaled = std::make_shared<RegInfoV2RemoteUnitPipitE>(*e);
  scaled->bytes()[96] = '2';
  EXPECT_TRUE(IsChannelSettingChanged(1, *e, *scaled));
  EXPECT_TRUE(IsChannelSettingChanged(2, *e, *scaled));
  // Channel 2 does not look at channel 1's limits.
  auto limited = std::make_shared<RegInfoV2RemoteUnitPipitE>(*e);
  limited->bytes()[32] = 0x02;
  EXPECT_TRUE(IsChannelSettingChanged(1, *e, *limited));
  EXPECT_FALSE(IsChannelSettingChanged(2, *e, *limited));
  // Models without a scale text ignore it.
  auto plain = Make<RegInfoV2RemoteUnitPipitE>(PipitE(kPipitESerial, 161));
  auto plainScaled = std::make_shared<RegInfoV2RemoteUnitPipitE>(*plain);
  plainScaled->bytes()[96] = '2';
  EXPECT_FALSE(IsChannelSettingChanged(1, *plain, *plainScaled));
}

TEST(RegistrationLookups, FindUnitsSerialsAndGroupNames) {
  SettingsSpec spec;
  spec.groups = {{"G1", {PipitA(kPipitA2Serial, "x")}},
                 {"G2", {PipitA(kPipitA1Serial, "y"), PipitA(kPipitA2Serial, "z")}}};
  const auto header = Build(spec)->getRegInfoHeader();
  // Where a serial appears twice, the first occurrence wins: unit "x" in G1, not "z" in G2.
  const auto [group, unit] = FindRemoteUnit(*header, kPipitA2Serial);
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->name(), "x");
  EXPECT_EQ(group->name(), "G1");
  const auto [noGroup, noUnit] = FindRemoteUnit(*header, 12345);
  EXPECT_FALSE(noGroup);
  EXPECT_FALSE(noUnit);
  // The serial list keeps duplicates, in visiting order.
  EXPECT_EQ(ListRemoteUnitSerials(*header),
            (std::list<uint32_t>{kPipitA2Serial, kPipitA1Serial, kPipitA2Serial}));

  const std::vector<korvex::com::KestrelBM::CmdRVGRP::Group> groups = {{"V1", {1, 2}},
                                                                       {"V2", {2, 3}}};
  // Serial 2 is in both V1 and V2; the first group that lists it gives the name.
  EXPECT_EQ(FindGroupName(groups, 2), "V1");
  EXPECT_EQ(FindGroupName(groups, 3), "V2");
  EXPECT_EQ(FindGroupName(groups, 4), "");
}

}  // namespace
