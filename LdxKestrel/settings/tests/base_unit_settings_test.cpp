/*
 * Tests KestrelBWSettings and its factory. The tests cover how RDTIM's time fields become seconds,
 * the minute-based forms kept in rows, the system and registration frames and their read-back,
 * validation, the warning switch, virtual groups, and SettingsBaseUnitEmpty. Failures are compared
 * through Code, which the tables show gives "none" when nothing is thrown and otherwise a
 * "<code>,<detail>" text. One table can therefore mix plain results with expected error codes.
 */
#include "LdxKestrel/settings/base_unit_settings.h"

#include <gtest/gtest.h>

#include "LdxKestrel/com/reg_info_v2_parser.h"
#include "LdxKestrel/settings/kestrel_bw_settings_factory.h"
#include "LdxKestrel/settings/tests/settings_test_support.h"

namespace {

using namespace settings_testing;
using korvex::com::KestrelB::RegInfoV2Parser;

// An answered RDTIM frame (STATUS kOk) carrying the given text parameters.
Bytes RdtimFrame(std::vector<std::pair<std::string, std::string>> params) {
  korvex::com::TcmdPrms prms;
  prms.setText("STATUS", kOk);
  for (const auto& [key, value] : params) prms.setText(key, value);
  return korvex::com::Tcmd::makeTcmdPrmsFrame("RDTIM", prms);
}

// A settings object holding only an RDTIM answer, which is enough for the time getters.
std::shared_ptr<KestrelBWSettings> WithRdtim(std::vector<std::pair<std::string, std::string>> p) {
  auto settings = std::make_shared<KestrelBWSettings>();
  settings->setFrame("RDTIM", RdtimFrame(std::move(p)));
  return settings;
}

// The command names of a frame sequence, in order.
std::string Names(const Bytes& frames) {
  // An empty sequence gives "" without calling the parser.
  if (frames.empty()) return "";
  KestrelBWSettingsFactory factory;
  std::string names;
  for (const auto& item : factory.doParse(frames.data(), static_cast<int32_t>(frames.size()))) {
    // Names are joined with commas, none before the first.
    names += (names.empty() ? "" : ",") + item.name;
  }
  return names;
}

// DIFF is a sign and four digits, hours then minutes: "-0530" gives -(5·3600 + 30·60) = -19800. A
// length other than five characters, or no DIFF at all, gives 500510; no sign gives 500511; a
// non-digit in the hours gives 500512, and one in the minutes gives 500513.
TEST(KestrelBWSettings, TimeDifferenceInSeconds) {
  struct Case {
    const char* diff;  // null: no DIFF received
    const char* expected;
  } cases[] = {
      {"+0900", "32400"},    {"-0530", "-19800"},    {"+0000", "0"},        {"+1000", "36000"},
      {"+900", "500510,0"},  {"+09000", "500510,0"}, {nullptr, "500510,0"}, {"0900a", "500511,0"},
      {"+0a00", "500512,0"}, {"+a900", "500512,0"},  {"+09x0", "500513,0"}, {"+09-1", "500513,0"},
  };
  for (const Case& c : cases) {
    auto settings = c.diff ? WithRdtim({{"DIFF", c.diff}}) : WithRdtim({});
    std::string got;
    // got is filled only when the call does not throw; otherwise the code text is compared.
    const std::string code = Code([&] { got = std::to_string(settings->getTimeDiff()); });
    EXPECT_EQ(code == "none" ? got : code, c.expected) << (c.diff ? c.diff : "(absent)");
  }
}

// The bias is a sign and two digits of minutes: Dst("+60") gives 60·60 = 3600 seconds. A missing
// sign gives 500521 and a non-digit gives 500522. A wrong length, or a value not wrapped by Dst,
// gives 500520.
TEST(KestrelBWSettings, DaylightBiasInSeconds) {
  struct Case {
    std::string dst;
    const char* expected;
  } cases[] = {
      {Dst("+60"), "3600"},      {Dst("-30"), "-1800"},    {Dst("+00"), "0"},
      {Dst("060"), "500521,0"},  {Dst("+6a"), "500522,0"}, {Dst("+ 6"), "500522,0"},
      {Dst("+600"), "500520,0"}, {"+60", "500520,0"},      {"", "500520,0"},
  };
  for (const Case& c : cases) {
    auto settings = WithRdtim({{"DST", c.dst}});
    std::string got;
    const std::string code = Code([&] { got = std::to_string(settings->getDstBias()); });
    EXPECT_EQ(code == "none" ? got : code, c.expected) << c.dst;
  }
}

// The stored time settings are minutes, while the two getters give seconds.
TEST(KestrelBWSettings, TimeSettingsOfRowsAreMinutes) {
  // DIFF "-0530" is -19800 seconds from the getter but -330 minutes in the time info and the row;
  // a bias of "+60" is 3600 seconds but 60 minutes.
  SettingsSpec spec;
  spec.diff = "-0530";
  spec.dst = Dst("+60");
  auto settings = Build(spec);
  EXPECT_EQ(settings->getTimeDiff(), -19800);
  EXPECT_EQ(settings->getDstBias(), 3600);

  auto info = settings->getTimeDiffInfo();
  EXPECT_EQ(info->timeDiff, -330);
  EXPECT_EQ(info->dstBias, 60);
  EXPECT_EQ(info->stdBias, 0);
  EXPECT_EQ(info->zone, "JST");

  auto row = settings->getDeviceProperty();
  EXPECT_EQ(row.time_diff.value, -330);
  EXPECT_EQ(row.dst_bias.value, 60);
  EXPECT_EQ(row.std_bias.value, 0);
  // The base unit's own row has parent 0; model and id are left unset for the storage to fill.
  EXPECT_EQ(row.parent_id.value, 0u);
  EXPECT_EQ(row.name.value, "Base");
  EXPECT_TRUE(row.group_name.isSet);
  EXPECT_EQ(row.sensor_type.value, 0);
  EXPECT_EQ(row.timezone.value, "JST");
  EXPECT_FALSE(row.model.isSet);
  EXPECT_FALSE(row.id.isSet);
}

TEST(KestrelBWSettings, SystemFramesHoldAnsweredCommandsInNameOrder) {
  auto settings = std::make_shared<KestrelBWSettings>();
  // Before any answer arrives there are no system frames at all.
  EXPECT_TRUE(settings->getSystemFrames().empty());

  korvex::com::TcmdPrms ruinf;
  ruinf.setText("STATUS", kOk);
  ruinf.setText("NAME", "n");
  settings->setFrame("RUINF", korvex::com::Tcmd::makeTcmdPrmsFrame("RUINF", ruinf));
  settings->setFrame("RDTIM", RdtimFrame({{"DIFF", "+0900"}}));
  // RUINF was set before RDTIM, yet RDTIM comes first: the frames follow the command names, not
  // the order of arrival.
  EXPECT_EQ(Names(settings->getSystemFrames()), "RDTIM,RUINF");

  // Read back, the frames give the same answers.
  auto back = Read(settings->getSystemFrames());
  EXPECT_EQ(back->RUINF.getNameParam(), "n");
  EXPECT_EQ(back->getTimeDiff(), 32400);
  // RBLEP was never answered, so it is not a success after the read-back.
  EXPECT_FALSE(back->RBLEP.isSuccess());

  // A whole post: every command but RSETF.
  EXPECT_EQ(Names(Build(SettingsSpec{})->getSystemFrames()),
            "RBLEP,RCURP,RDTIM,RNETP,RSUCP,RUINF,RVGRP,RWARP");
}

TEST(KestrelBWSettings, RegistrationFrameReadsBackToTheSameImage) {
  SettingsSpec spec;
  // The groups mix a default Unit, a PipitA and a two-channel PipitE, so the image holds several
  // kinds of record.
  spec.groups = {{"G1", {Unit{}, PipitA(kPipitA1Serial, "second")}},
                 {"G2", {PipitE(kPipitESerial, 165)}}};
  auto settings = Build(spec);
  const Bytes image = RegistrationImage(spec.groups);
  const Bytes frame = settings->getRegistrationFrame();
  EXPECT_EQ(frame.size(), image.size() + 41 + 6);  // payload plus the frame's envelope

  auto back = Read(frame);
  EXPECT_TRUE(back->RSETF.isSuccess());
  ASSERT_TRUE(back->RSETF.getParser());
  // The read-back frame must parse to completion and give the very bytes that went in, both
  // through RSETF's parser and through the header.
  EXPECT_EQ(back->RSETF.getParser()->getState(), RegInfoV2Parser::kComplete);
  EXPECT_EQ(back->RSETF.getParser()->getRegInfo(), image);
  EXPECT_EQ(back->getRegInfoHeader()->image(), image);
}

TEST(KestrelBWSettings, RegistrationTooLongForOneFrameIsRefused) {
  // Three full groups of 255 records: more than one frame's length field can
  // describe. The base unit sends it in chunks, which is fine; only storing
  // it as one frame is not.
  const Bytes image = HugeRegistrationImage();
  ASSERT_GT(image.size(), kMaxRegistrationImage);
  auto settings = std::make_shared<KestrelBWSettings>();
  // The image is fed in pieces, so the header parses although the image is longer than
  // kMaxRegistrationImage; only making one frame of it fails, with 500533.
  FeedRegistration(*settings, image);
  ASSERT_TRUE(settings->getRegInfoHeader());
  EXPECT_EQ(Code([&] { settings->getRegistrationFrame(); }), "500533,0");
}

TEST(KestrelBWSettings, RegistrationFrameNeedsACompleteRegistration) {
  auto settings = std::make_shared<KestrelBWSettings>();
  // With no RSETF answered, the frame cannot be made and there is no header.
  EXPECT_EQ(Code([&] { settings->getRegistrationFrame(); }), "500530,0");
  EXPECT_EQ(settings->getRegInfoHeader(), nullptr);

  // Half a registration: the header promises a group that never comes.
  korvex::com::TcmdPrms prms;
  prms.setText("STATUS", kOk);
  prms.setText("OFFSET", "0");
  // HeaderBlock(1) announces one group, but no group block follows, so the registration stays
  // incomplete and gives the same 500530.
  prms["DATA"] = HeaderBlock(1);
  settings->setFrame("RSETF", korvex::com::Tcmd::makeTcmdPrmsFrame("RSETF", prms));
  EXPECT_EQ(Code([&] { settings->getRegistrationFrame(); }), "500530,0");
  EXPECT_EQ(settings->getRegInfoHeader(), nullptr);
}

// A block shorter than its kind would be stored as an image that never
// parses again: the post is refused where its frame arrives.
TEST(KestrelBWSettings, RegistrationWithAShortBlockIsRefusedOnArrival) {
  auto settings = std::make_shared<KestrelBWSettings>();
  korvex::com::TcmdPrms prms;
  prms.setText("STATUS", kOk);
  prms.setText("OFFSET", "0");
  Bytes short_group = {3, 0, 252};
  prms["DATA"] = HeaderBlock(1);
  prms["DATA"].insert(prms["DATA"].end(), short_group.begin(), short_group.end());
  // setFrame itself throws 500502 with detail 9999 and keeps no header, so such a post never
  // reaches storage.
  EXPECT_EQ(Code([&] {
              settings->setFrame("RSETF", korvex::com::Tcmd::makeTcmdPrmsFrame("RSETF", prms));
            }),
            "500502,9999");
  EXPECT_EQ(settings->getRegInfoHeader(), nullptr);
}

TEST(KestrelBWSettings, Validate) {
  // replace overwrites one command's answer with the given STATUS and ENABLE "1".
  auto replace = [](SettingsSpec spec, const std::string& name, const std::string& status) {
    auto settings = Build(spec);
    korvex::com::TcmdPrms prms;
    prms.setText("STATUS", status);
    prms.setText("ENABLE", "1");
    settings->setFrame(name, korvex::com::Tcmd::makeTcmdPrmsFrame(name, prms));
    return settings;
  };
  SettingsSpec rdtim3;
  // An RDTIM status of "0003-0000" still passes validation. An RWARP status of "0002-0001", a
  // missing RWARP and an empty object all give 500506.
  rdtim3.rdtimStatus = "0003-0000";
  SettingsSpec noRwarp;
  noRwarp.warningEnable.reset();
  struct Case {
    const char* what;
    std::shared_ptr<KestrelBWSettings> settings;
    const char* expected;
  } cases[] = {
      {"all answered", Build(SettingsSpec{}), "none"},
      {"RDTIM (3, 0)", Build(rdtim3), "none"},
      {"RWARP (2, 1)", replace(SettingsSpec{}, "RWARP", "0002-0001"), "500506,0"},
      {"RWARP missing", Build(noRwarp), "500506,0"},
      {"nothing answered", std::make_shared<KestrelBWSettings>(), "500506,0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Code([&] { c.settings->validate(); }), c.expected) << c.what;

  // Only the registration missing.
  auto noRegistration = std::make_shared<KestrelBWSettings>();
  const Bytes all = Body(SettingsSpec{});
  KestrelBWSettingsFactory factory;
  for (const auto& item : factory.doParse(all.data(), static_cast<int32_t>(all.size()))) {
    // Every answered frame except RSETF is copied, so only the missing registration can explain
    // 500505.
    if (item.name != "RSETF") noRegistration->setFrame(item.name, Bytes(item.begin, item.end));
  }
  EXPECT_EQ(Code([&] { noRegistration->validate(); }), "500505,0");
}

// An absent, "0", non-numeric or empty ENABLE means off; any nonzero number, including "+2" and
// "-1", means on.
TEST(KestrelBWSettings, WarningSwitch) {
  struct Case {
    std::optional<std::string> enable;
    bool expected;
  } cases[] = {{std::nullopt, false}, {"0", false}, {"a", false}, {"", false},
               {"1", true},           {"+2", true}, {"-1", true}};
  for (const Case& c : cases) {
    SettingsSpec spec;
    spec.warningEnable = c.enable;
    EXPECT_EQ(Build(spec)->isWarningEnabled(), c.expected) << c.enable.value_or("(absent)");
  }
}

TEST(KestrelBWSettings, Groups) {
  SettingsSpec spec;
  spec.groupsData = GroupsData({{"North", {1, 2}}, {"South", {3}}});
  // Groups keep the answer's order, each with its serials.
  auto groups = Build(spec)->getGroups();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[1].name, "South");
  EXPECT_EQ(groups[1].values, std::vector<uint32_t>{3});

  // An answer with empty group data cannot be read as groups.
  spec.groupsData = {};
  auto settings = Build(spec);
  // Empty group data is not read as "no groups"; getGroups throws the communication layer's error
  // instead.
  EXPECT_EQ(Code([&] { settings->getGroups(); }), "com -1,0");  // group data too short
}

TEST(KestrelBWSettingsFactory, FailedBuildKeepsThePreviousResult) {
  KestrelBWSettingsFactory factory;
  // Before any read, the factory has neither a complete RSETF nor successful commands.
  EXPECT_FALSE(BaseUnitSettings::hasCompleteRSETF(factory));
  EXPECT_FALSE(BaseUnitSettings::allCommandsSucceeded(factory));

  const Bytes good = Body(SettingsSpec{});
  factory.read(good.data(), static_cast<int32_t>(good.size()));
  const auto first = factory.getResult();
  ASSERT_TRUE(first);
  EXPECT_TRUE(BaseUnitSettings::hasCompleteRSETF(factory));
  EXPECT_TRUE(BaseUnitSettings::allCommandsSucceeded(factory));

  // An unknown command name in the third frame.
  Bytes bad = TextFrame("RBLEP", {{"STATUS", kOk}});
  const Bytes second = TextFrame("RNETP", {{"STATUS", kOk}});
  const Bytes third = TextFrame("RSETX", {{"STATUS", kOk}});
  bad.insert(bad.end(), second.begin(), second.end());
  bad.insert(bad.end(), third.begin(), third.end());
  auto items = factory.doParse(bad.data(), static_cast<int32_t>(bad.size()));
  // The unknown name RSETX fails the whole build with 500500, and the earlier result stays in
  // place.
  EXPECT_EQ(Code([&] { factory.build(items); }), "500500,0");
  EXPECT_EQ(factory.getResult(), first);

  // A frame whose checksum is wrong: its command cannot read it.
  Bytes broken = TextFrame("RUINF", {{"STATUS", kOk}});
  broken.back() ^= 0x01;
  items = factory.doParse(broken.data(), static_cast<int32_t>(broken.size()));
  // The frame with the broken checksum fails with 500502 and detail 1, again without replacing the
  // result.
  EXPECT_EQ(Code([&] { factory.build(items); }), "500502,1");
  EXPECT_EQ(factory.getResult(), first);

  // An empty item list gives settings without answers.
  factory.build({});
  ASSERT_TRUE(factory.getResult());
  EXPECT_NE(factory.getResult(), first);
  EXPECT_TRUE(factory.getResult()->getSystemFrames().empty());
  EXPECT_FALSE(BaseUnitSettings::hasCompleteRSETF(factory));
  EXPECT_FALSE(BaseUnitSettings::allCommandsSucceeded(factory));
}

// SettingsBaseUnitEmpty takes any frame, and validate never throws. Every getter yields zero or
// empty values, but the header and time info are still non-null objects, so a comparison against
// "nothing stored" needs no null checks.
TEST(SettingsBaseUnitEmpty, GivesNothingAndAcceptsEverything) {
  SettingsBaseUnitEmpty empty;
  empty.setFrame("RSETX", {1, 2, 3});
  empty.validate();
  EXPECT_TRUE(empty.getRegistrationFrame().empty());
  EXPECT_TRUE(empty.getSystemFrames().empty());
  EXPECT_EQ(empty.getUtc(), 0u);
  EXPECT_EQ(empty.getTimeDiff(), 0);
  EXPECT_EQ(empty.getDstBias(), 0);
  EXPECT_FALSE(empty.isWarningEnabled());
  auto header = empty.getRegInfoHeader();
  ASSERT_TRUE(header);
  EXPECT_TRUE(header->groups().empty());
  auto time = empty.getTimeDiffInfo();
  ASSERT_TRUE(time);
  EXPECT_EQ(time->timeDiff, 0);
  EXPECT_EQ(time->zone, "");
  EXPECT_FALSE(empty.getDeviceProperty().name.isSet);
  EXPECT_TRUE(empty.getGroups().empty());
}

}  // namespace
