/*
 * Exercises WarnDataFix in three layers: ThousandthsText against a table, completeCh on single
 * channels against a stored logger, and fix on whole files. MakeLogger and Ch build the stored and
 * posted sides with fixed defaults, each case changes only the fields it is about, and ThrownCode
 * compares the ldx code an expected failure throws.
 */
#include "LdxKestrel/warn/warn_data_fix.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LdxKestrel/warn/error_codes.h"
#include "LdxKestrel/warn/tests/warn_bodies.h"
#include "testing/ldx_code.h"

namespace {

using namespace korvex::warn;
using testing_support::ThrownCode;
using warn_testing::SerialOf;

// The point moves three places left, also through an existing fraction: "12.5" becomes "0.0125"
// and "-3.25" becomes "-0.00325"; an empty text stays empty.
TEST(ThousandthsText, Table) {
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"1234", u"1.234"}, {u"5", u"0.005"}, {u"-12", u"-0.012"}, {u"12.5", u"0.0125"},
      {u"1000", u"1.000"}, {u"", u""},       {u"0", u"0.000"},    {u"-3.25", u"-0.00325"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(ThousandthsText(in), out);
}

// Stored channels are numbered 1, 2, 3 in the order of storedTypes and all carry logger_warning_id
// warningId; the status text defaults to sixteen zeros.
std::shared_ptr<Logger> MakeLogger(uint32_t serial, std::vector<int32_t> storedTypes,
                                   uint32_t warningId = 5,
                                   std::string status = "0000000000000000") {
  auto logger = std::make_shared<Logger>();
  logger->serial = serial;
  logger->warning_status = std::move(status);
  int32_t n = 0;
  for (int32_t type : storedTypes) {
    ldx::Database::LatestLogger::Channel ch;
    ch.ch = ++n;
    ch.warn_type = type;
    ch.logger_warning_id = warningId;
    logger->channels.push_back(ch);
  }
  return logger;
}

// A posted channel 1 of type 13 with value 1 and upper limit 2, so it has a limit unless a case
// clears it.
WarnDataCh Ch(WarnState state, WarnState warnType, uint16_t id) {
  WarnDataCh ch;
  ch.state = state;
  ch.warnType = warnType;
  ch.id = id;
  ch.num = 1;
  ch.type = 13;
  ch.unit = u"C";
  ch.value = u"1";
  ch.upperLimit = u"2";
  return ch;
}

TEST(WarnDataFix, CompleteChannelTable) {
  // storedType is the warn_type of the logger's only channel, stored under id 5, so a posted id of
  // 5 is the same warning and 6 another one.
  struct Case {
    const char* name;
    WarnState state, warnType;
    uint16_t id;
    int32_t storedType;  // its device id is 5
    bool keep;
    WarnState newState, newType;
    bool notify;
  };
  // For example, the first row posts state 1 and warnType 1 against a stored occurrence and
  // expects the channel kept as state 1, type 11, with notify set.
  const std::vector<Case> cases = {
      {"ended kind 1, stored occurring", 1, 1, 5, 7, true, 1, 11, true},
      {"ended kind 1, stored ended", 1, 1, 5, 8, false, 1, 1, false},
      {"ended, other id, stored occurring", 1, 12, 6, 9, true, 2, 12, true},
      {"ended, other id, no kind, stored occurring", 1, 0, 6, 9, true, 1, 10, true},
      {"ended, same id, no kind, stored occurring", 1, 0, 5, 9, true, 1, 12, true},
      {"ended, same id, stored ended", 1, 11, 5, 8, false, 1, 11, false},
      {"ended, other id, stored ended", 1, 0, 6, 8, true, 1, 10, true},
      {"came and went, same warning occurring", 2, 11, 5, 7, true, 1, 11, true},
      {"came and went, other id, stored occurring", 2, 11, 6, 7, true, 2, 11, true},
      {"came and went, same id, stored ended", 2, 11, 5, 8, false, 2, 11, false},
      {"came and went, nothing stored", 2, 11, 5, 0, true, 2, 11, true},
      {"occurring, same id occurring", 11, 11, 5, 7, false, 11, 11, false},
      {"occurring, other id occurring", 11, 11, 6, 7, true, 11, 11, false},
      {"occurring, stored ended", 11, 11, 5, 8, true, 11, 11, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WarnDataCh ch = Ch(c.state, c.warnType, c.id);
    // Each case gets a fresh WarnDataFix and a fresh model-64 logger; state and type are compared
    // only when the channel is kept, notify always.
    const bool keep = WarnDataFix().completeCh(ch, *MakeLogger(SerialOf(64, 1), {c.storedType}));
    EXPECT_EQ(keep, c.keep);
    if (keep) {
      EXPECT_EQ(ch.state, c.newState);
      EXPECT_EQ(ch.warnType, c.newType);
    }
    EXPECT_EQ(ch.notify, c.notify);
  }
  // An ended report of a stored warning type without a kind.
  WarnDataCh ch = Ch(1, 1, 5);
  EXPECT_EQ(ThrownCode([&] { WarnDataFix().completeCh(ch, *MakeLogger(SerialOf(64, 1), {13})); }),
            kFixEndedKind);
}

TEST(WarnDataFix, ChannelChecksAndForms) {
  const auto logger = MakeLogger(SerialOf(64, 1), {0, 0});
  WarnDataCh outside = Ch(11, 11, 1);
  outside.num = 3;
  EXPECT_EQ(ThrownCode([&] { WarnDataFix().completeCh(outside, *logger); }), kFixChOutside);
  // Renumbering the stored second channel to 4 makes a post of channel 2 fail; restoring 2 but
  // marking it deleted gives the deleted error instead.
  logger->channels[1].ch = 4;
  WarnDataCh second = Ch(11, 11, 1);
  second.num = 2;
  EXPECT_EQ(ThrownCode([&] { WarnDataFix().completeCh(second, *logger); }), kFixChNumber);
  logger->channels[1].ch = 2;
  logger->channels[1].is_deleted = true;
  EXPECT_EQ(ThrownCode([&] { WarnDataFix().completeCh(second, *logger); }), kFixChDeleted);

  // Models 66, 94, 99, 259: a channel without limits is dropped, unless its
  // stored lower limit is on.
  const auto pipit = MakeLogger(SerialOf(66, 1), {0});
  WarnDataCh noLimits = Ch(11, 11, 1);
  noLimits.upperLimit.clear();
  // false means the channel is dropped from the report.
  EXPECT_FALSE(WarnDataFix().completeCh(noLimits, *pipit));
  pipit->channels[0].lower_limit_is_enabled = 1;
  EXPECT_EQ(ThrownCode([&] { WarnDataFix().completeCh(noLimits, *pipit); }), kFixLowerLimitEnabled);

  // Celsius from the catalogue; volts in thousandths without a scale.
  const WarnDataFix fix([](const std::string& key) {
    return key == "Ldx.temperatureUnit.C" ? std::string(
                                                "\xC2\xB0"
                                                "C")
                                          : std::string("?");
  });
  WarnDataCh celsius = Ch(11, 11, 1);
  fix.completeCh(celsius, *MakeLogger(SerialOf(64, 1), {0}));
  EXPECT_EQ(celsius.unit, u"\u00B0C");
  WarnDataCh kelvin = Ch(11, 11, 1);
  kelvin.unit = u"K";
  fix.completeCh(kelvin, *MakeLogger(SerialOf(64, 1), {0}));
  EXPECT_EQ(kelvin.unit, u"K");
  WarnDataCh volts = Ch(11, 11, 1);
  // Type 144 is rewritten in thousandths: 1234 becomes 1.234, 2000 becomes 2.000, and the unit
  // becomes V.
  volts.type = 144;
  volts.value = u"1234";
  volts.upperLimit = u"2000";
  fix.completeCh(volts, *MakeLogger(SerialOf(64, 1), {0}));
  EXPECT_EQ(volts.value, u"1.234");
  EXPECT_EQ(volts.upperLimit, u"2.000");
  EXPECT_EQ(volts.unit, u"V");
}

TEST(WarnDataFix, SensorIdsOfModels96And98) {
  struct Case {
    int32_t storedType;
    WarnState state;
    uint16_t id;
  };
  // Stored id 5: 11 keeps it, 12 takes 4 while occurring, others take 4.
  const std::vector<Case> cases = {{11, 13, 5}, {12, 13, 4}, {12, 1, 5}, {0, 13, 4}};
  for (const Case& c : cases) {
    // The posted id 77 is never kept; each case expects either the stored id 5 or 4.
    WarnDataCh ch = Ch(c.state, 13, 77);
    WarnDataFix().completeCh(ch, *MakeLogger(SerialOf(96, 1), {c.storedType}));
    EXPECT_EQ(ch.id, c.id) << c.storedType << "/" << c.state;
  }
}

WarnDataRemoteUnit Unit(uint32_t serial, std::u16string group, std::u16string name) {
  WarnDataRemoteUnit u;
  u.serial = serial;
  u.group = std::move(group);
  u.name = std::move(name);
  return u;
}

// Three units against three loggers: after fix the second unit is gone, and the other two are
// ordered by group, alias group counted, then by name.
TEST(WarnDataFix, BatteryCommRemovalAndOrder) {
  WarnDataFile file;
  file.type = kDocumentChanges;
  // Unit 1: battery now active against a stored battery warning: unchanged;
  // comm now active against none: changed.
  WarnDataRemoteUnit a = Unit(SerialOf(64, 1), u"G2", u"b");
  a.battery = std::make_shared<WarnDataBattery>();
  a.battery->state = 10;
  a.comm = std::make_shared<WarnDataComm>();
  a.comm->state = 10;
  // Unit 2: only a known occurring channel: removed with its channel.
  WarnDataRemoteUnit b = Unit(SerialOf(64, 2), u"G1", u"a");
  b.chs.push_back(Ch(11, 11, 5));
  // Unit 3: alias group G2 sorts with group G2, before "b" by name.
  WarnDataRemoteUnit c = Unit(SerialOf(64, 3), u"Z", u"a");
  c.aliasGroup = u"G2";
  c.chs.push_back(Ch(11, 11, 6));
  file.remoteUnits = {a, b, c};
  // The first logger's status has character 3 set, which the test takes as the stored battery
  // warning; the second logger stores type 7 under id 5.
  const Loggers loggers = {MakeLogger(SerialOf(64, 1), {}, 5, "0001000000000000"),
                           MakeLogger(SerialOf(64, 2), {7}), MakeLogger(SerialOf(64, 3), {0})};
  WarnDataFix().fix(file, loggers);
  ASSERT_EQ(file.remoteUnits.size(), 2u);
  EXPECT_EQ(file.remoteUnits[0].serial, SerialOf(64, 3));
  EXPECT_EQ(file.remoteUnits[1].serial, SerialOf(64, 1));
  EXPECT_FALSE(file.remoteUnits[1].battery->changed);
  EXPECT_TRUE(file.remoteUnits[1].comm->changed);
  EXPECT_EQ(file.remoteUnits[1].logger, loggers[0]);

  // A full report drops batteries, and keeps a comm report only when it
  // ends a stored comm warning.
  WarnDataFile full;
  full.type = kDocumentFull;
  WarnDataRemoteUnit d = a;
  d.comm->state = 1;
  full.remoteUnits = {d};
  // Status character 4 set stands for a stored comm warning, so the ending comm report is kept as
  // a change.
  WarnDataFix().fix(full, {MakeLogger(SerialOf(64, 1), {}, 5, "0000100000000000")});
  ASSERT_EQ(full.remoteUnits.size(), 1u);
  EXPECT_EQ(full.remoteUnits[0].battery, nullptr);
  EXPECT_TRUE(full.remoteUnits[0].comm->changed);
  full.remoteUnits = {d};
  // A fresh copy keeps the second run off the WarnDataComm object the first run marked, which d
  // still shares.
  full.remoteUnits[0].comm = std::make_shared<WarnDataComm>(*d.comm);
  WarnDataFix().fix(full, {MakeLogger(SerialOf(64, 1), {})});
  // With no stored comm warning, no channels and the battery dropped, nothing is left to report
  // and the unit is removed.
  EXPECT_TRUE(full.remoteUnits.empty());

  WarnDataFile orphan;
  orphan.remoteUnits = {Unit(SerialOf(64, 9), u"G", u"n")};
  // SerialOf(64, 9) matches none of the three loggers.
  EXPECT_EQ(ThrownCode([&] { WarnDataFix().fix(orphan, loggers); }), kFixNoLogger);
  EXPECT_EQ(ThrownCode([&] { WarnDataFix().fix(orphan, {nullptr}); }), kFixEmptyLogger);
}

}  // namespace
