/*
 * Tests the store of a state post against a version-8 database. It covers the EMONR body parser's
 * ordering and its refusal of other commands, the radio level table, and the rows
 * UpdateStateDatabase writes to t_kestrelb_emonr, t_rssi, t_battery and t_latest_device_info. The
 * fixture registers a base unit and three remote units. It keeps each counter's registration in a
 * map, which also answers storedRegInfo, and posts through Post. The failure cases check that a
 * thrown code leaves every table as it was.
 */
#include "LdxKestrel/state/state_store.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "LdxKestrel/com/reg_info_v2_parser.h"
#include "LdxKestrel/com/tests/reg_image.h"
#include "LdxKestrel/state/error_codes.h"
#include "LdxKestrel/state/state_body_parser.h"
#include "LdxKestrel/testing/log_state_bodies.h"
#include "ldx/plugin/db/device_id.h"
#include "testing/ldx_code.h"
#include "testing/version8_database.h"

namespace {

using korvex::com::Bytes;
using namespace korvex::com::testing;
using korvex::state::EmonrCommands;
using korvex::state::RegInfo;
using korvex::state::StateContext;
using testing_support::ThrownCode;

// Remote-unit serials differ only in their low part, so the tests name each unit by that part
// (0x10 to 0x14).
constexpr uint32_t Serial(uint32_t low) { return 0x50000000u | (66u << 17) | low; }
constexpr uint32_t kBaseSerial = 0x50000000u | (44u << 17) | 0x01;

// A unit or repeater: its serial and its number within the group, written at byte 3 of its block.
struct UnitSpec {
  uint32_t serial;
  uint8_t number;
};
struct GroupSpec {
  uint8_t idByte;  // bytes 8..15 are idByte, idByte+1, ...
  std::vector<UnitSpec> repeaters;
  std::vector<UnitSpec> units;
};

// Builds a header block, then for each group a group block followed by its repeater and unit
// blocks. It parses the image, expects the parser to reach state 5, and returns the parsed header
// as the RegInfo.
RegInfo Registration(const std::vector<GroupSpec>& groups, bool recordState = true) {
  Bytes image = HeaderBlock(static_cast<uint8_t>(groups.size()), recordState);
  for (const GroupSpec& g : groups) {
    Bytes group = GroupBlock(static_cast<uint8_t>(g.repeaters.size()),
                             static_cast<uint8_t>(g.units.size()), "G");
    // With idByte 0x01 these bytes read 0102030405060708, the group_id text of the group's stored
    // rows.
    for (size_t i = 0; i < 8; ++i) group[8 + i] = static_cast<uint8_t>(g.idByte + i);
    image.insert(image.end(), group.begin(), group.end());
    for (const UnitSpec& r : g.repeaters) {
      Bytes b = RepeaterBlock();
      b[3] = r.number;
      Put32(b, 6, r.serial);
      image.insert(image.end(), b.begin(), b.end());
    }
    for (const UnitSpec& u : g.units) {
      Bytes b = UnitBlock(254, u.serial, 60, "u");
      b[3] = u.number;
      image.insert(image.end(), b.begin(), b.end());
    }
  }
  korvex::com::KestrelB::RegInfoV2Parser parser;
  parser.parse(image);
  EXPECT_EQ(parser.getState(), 5);
  return parser.getHeader();
}

using kestrel_testing::Emonr;

// Joins the frames into one body and parses it as a posted body is parsed, so the commands come
// back sorted by group.
EmonrCommands Commands(const std::vector<Emonr>& frames) {
  Bytes body;
  for (const Emonr& e : frames) {
    const Bytes f = e.frame();
    body.insert(body.end(), f.begin(), f.end());
  }
  return korvex::state::StateBodyParser().parse(body.data(), static_cast<int32_t>(body.size()));
}

TEST(StateBodyParser, SortsByGroupAndRefusesOtherCommands) {
  const EmonrCommands commands = Commands({{3, {}, {}, {}}, {1, {}, {}, {}}, {2, {}, {}, {}}});
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0]->getGroup(), 1);
  EXPECT_EQ(commands[2]->getGroup(), 3);

  korvex::com::TcmdPrms prms;
  prms.setText("STATUS", "0002-0000");
  const Bytes other = korvex::com::Tcmd::makeTcmdPrmsFrame("ELOGS", prms);
  // ELOGS is a well-formed command but not EMONR, so parsing the body throws kFrameNotEmonr.
  EXPECT_EQ(ThrownCode([&] {
              korvex::state::StateBodyParser().parse(other.data(),
                                                     static_cast<int32_t>(other.size()));
            }),
            korvex::state::kFrameNotEmonr);
}

TEST(RadioLevel, Table) {
  // Raw values of -1 and below give -1, and 0 gives 0. Above 0 the level steps up after 60, 80,
  // 100 and 120, so 60 is 1, 61 is 2 and 254 is 5.
  const std::map<int, int> table = {{-5, -1}, {-1, -1}, {0, 0},  {1, 1},   {60, 1},
                                    {61, 2},  {80, 2},  {81, 3}, {100, 3}, {101, 4},
                                    {120, 4}, {121, 5}, {254, 5}};
  for (const auto& [raw, level] : table) EXPECT_EQ(korvex::state::RadioLevel(raw), level) << raw;
}

class StateStore : public ::testing::Test {
 protected:
  void SetUp() override {
    baseId_ = Register(kBaseSerial);
    for (uint32_t low = 0x10; low <= 0x12; ++low) Register(Serial(low));
  }

  uint32_t Register(uint32_t serial) {
    // Gets the serial's device id and adds a t_latest_device_info row with every reference 0, the
    // row the store later updates. ids_ keeps the id for expected strings.
    const uint32_t id = ldx::Database::DeviceID::get({db(), nullptr, 1}, serial, true);
    const std::string sql =
        "INSERT INTO t_latest_device_info (device_id, device_property_id, battery_id, rssi_id, "
        "location_id, ex_contact_id, rec_status, warning_status, has_warning_setting, "
        "last_data_date, last_settings_date, settings_id, last_access_date, created_at, "
        "updated_at) VALUES (" +
        std::to_string(id) + ", 0, 0, 0, 0, 0, 0, '0000000000000000', 0, 0, 0, 0, 0, 0, 0)";
    EXPECT_EQ(sqlite3_exec(db(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    ids_[serial] = id;
    return id;
  }

  sqlite3* db() const { return database_.db(); }

  // No stop flag is set. registrations_.at throws for an unstored counter, while storedRegInfo
  // answers null for one, as after the erase below.
  void Post(uint32_t regCnt, const EmonrCommands& commands, int64_t time = 5000) {
    StateContext c;
    c.connection = db();
    c.requestTime = time;
    c.baseUnitId = baseId_;
    c.currentRegInfo = registrations_.at(regCnt);
    c.regCnt = regCnt;
    c.commands = &commands;
    c.storedRegInfo = [this](uint32_t counter) -> RegInfo {
      const auto found = registrations_.find(counter);
      return found == registrations_.end() ? nullptr : found->second;
    };
    korvex::state::UpdateStateDatabase(c);
  }

  std::string Dump(const char* sql) { return database_.Dump(sql); }
  std::string Emonrs() {
    return Dump(
        "SELECT id, group_id, reg_cnt, group_reg_cnt, emonr_date FROM t_kestrelb_emonr "
        "ORDER BY rowid");
  }
  // On an empty database this gives "\n\n": three empty dumps joined by newlines.
  std::string Everything() {
    return Emonrs() + "\n" + Dump("SELECT device_id, rssi_raw, rssi FROM t_rssi ORDER BY id") +
           "\n" + Dump("SELECT device_id, battery FROM t_battery ORDER BY id");
  }
  std::string Id(uint32_t low) { return std::to_string(ids_.at(Serial(low))); }

  testing_support::Version8Database database_;
  uint32_t baseId_ = 0;
  std::map<uint32_t, uint32_t> ids_;
  std::map<uint32_t, RegInfo> registrations_;
};

// Group 1 (id 01..08): units 1 (0x10) and 2 (0x11); group 2 (id A0..A7):
// unit 1 (0x12).
std::vector<GroupSpec> TwoGroups() {
  return {{0x01, {}, {{Serial(0x10), 1}, {Serial(0x11), 2}}}, {0xA0, {}, {{Serial(0x12), 1}}}};
}

EmonrCommands FirstState() {
  // Group 2 before group 1, as a base unit may send them.
  return Commands({{2, {5}, {0xFF}, {0xFF}, {}, 0, "1700000200"},
                   {1, {3, 0}, {90, 0xFF}, {0, 0}, {}, 0, "1700000100"}});
}

TEST_F(StateStore, FirstPostThenRepeat) {
  registrations_[7] = Registration(TwoGroups());
  Post(7, FirstState());
  // Both groups share id 1, reg_cnt 7 and group_reg_cnt 1. Rows come in group order although group
  // 2 was posted first, and emonr_date is each frame's time text.
  EXPECT_EQ(Emonrs(), "1,0102030405060708,7,1,1700000100 | 1,A0A1A2A3A4A5A6A7,7,1,1700000200");
  // Unit 0x10 heard at 90 (level 3); 0x11's byte is 0xFF (-1); 0x12 has no
  // parent (0). Only 0x10 has a battery level worth a row: 0x11 says 0 and
  // nobody heard 0x12.
  EXPECT_EQ(Dump("SELECT device_id, rssi_raw, rssi, event_date FROM t_rssi ORDER BY id"),
            Id(0x10) + ",90,3,1700000100 | " + Id(0x11) + ",-1,-1,1700000100 | " + Id(0x12) +
                ",0,0,1700000200");
  EXPECT_EQ(Dump("SELECT device_id, battery, battery_raw, is_warning_value FROM t_battery"),
            Id(0x10) + ",3,-1,0");
  // battery_id is set only for 0x10, the one unit with a battery row. rssi_id is set for all three
  // units, and last_access_date is the request time 5000.
  EXPECT_EQ(Dump("SELECT device_id, battery_id > 0, rssi_id > 0, last_access_date FROM "
                 "t_latest_device_info WHERE device_id != 1 ORDER BY device_id"),
            Id(0x10) + ",1,1,5000 | " + Id(0x11) + ",0,1,5000 | " + Id(0x12) + ",0,1,5000");

  // The same counter again: id 2, counters kept, no battery row for an
  // unchanged level.
  Post(7, FirstState(), 6000);
  EXPECT_EQ(Dump("SELECT id, group_reg_cnt FROM t_kestrelb_emonr WHERE id = 2 ORDER BY rowid"),
            "2,1 | 2,1");
  EXPECT_EQ(Dump("SELECT count(*) FROM t_battery"), "1");
  // Radio rows are written on every post, three per post, unlike battery rows.
  EXPECT_EQ(Dump("SELECT count(*) FROM t_rssi"), "6");
  EXPECT_EQ(Dump("SELECT DISTINCT last_access_date FROM t_latest_device_info WHERE "
                 "device_id != 1"),
            "6000");
}

TEST_F(StateStore, NewCounterRaisesOnlyChangedGroups) {
  registrations_[7] = Registration(TwoGroups());
  Post(7, FirstState());
  Register(Serial(0x13));
  // Counter 8: group 1 lists its units in another block order (same members);
  // group 2 gains unit 2 (0x13).
  registrations_[8] = Registration({{0x01, {}, {{Serial(0x11), 2}, {Serial(0x10), 1}}},
                                    {0xA0, {}, {{Serial(0x12), 1}, {Serial(0x13), 2}}}});
  Post(8, Commands({{1, {3, 0}, {90, 0xFF}, {0, 0}}, {2, {5, 2}, {0xFF, 40}, {0xFF, 0}}}));
  // Group 1 keeps group_reg_cnt 1 because reordering its blocks leaves its members the same. Group
  // 2 gained a member, so it rises to 2.
  EXPECT_EQ(Dump("SELECT group_id, reg_cnt, group_reg_cnt FROM t_kestrelb_emonr WHERE id = 2 "
                 "ORDER BY rowid"),
            "0102030405060708,8,1 | A0A1A2A3A4A5A6A7,8,2");

  // Counter 9 without the registration of counter 8 stored any more.
  registrations_[9] = Registration(TwoGroups());
  registrations_.erase(8);
  const std::string before = Everything();
  // Comparing counter 9 with the latest post needs counter 8's registration. Without it the post
  // throws, and Everything shows nothing changed.
  EXPECT_EQ(ThrownCode([&] { Post(9, FirstState()); }), korvex::state::kNoPreviousRegInfo);
  EXPECT_EQ(Everything(), before);
}

TEST_F(StateStore, FailuresStoreNothing) {
  registrations_[7] = Registration(TwoGroups());
  // Counter 5 gives group 1 a repeater (0x14), which the repeater-chain cases below post against.
  registrations_[5] =
      Registration({{0x01, {{Serial(0x14), 1}}, {{Serial(0x10), 1}, {Serial(0x11), 2}}},
                    {0xA0, {}, {{Serial(0x12), 1}}}});
  struct Case {
    const char* name;
    uint32_t regCnt;
    std::vector<Emonr> frames;
    int code;
  };
  const std::vector<Case> cases = {
      {"group beyond the groups",
       7,
       {{1, {3, 0}, {90, 0xFF}, {0, 0}}, {3, {5}, {0xFF}, {0xFF}}},
       korvex::state::kGroupNumberOutOfRange},
      {"a group missing", 7, {{1, {3, 0}, {90, 0xFF}, {0, 0}}}, korvex::state::kRssiGroupCount},
      {"a registered unit not posted",
       7,
       {{1, {3}, {90}, {0}}, {2, {5}, {0xFF}, {0xFF}}},
       korvex::state::kRssiUnitNotPosted},
      {"radio index beyond RURSSI",
       7,
       {{1, {3, 0}, {90}, {0, 0}}, {2, {5}, {0xFF}, {0xFF}}},
       korvex::state::kRssiIndexBeyond},
      {"repeater chain beyond the repeaters",
       5,
       {{1, {3, 0}, {90, 1, 2, 3}, {0, 2}, {0}, 1}, {2, {5}, {0xFF}, {0xFF}}},
       korvex::state::kChainBeyondRepeaters},
      {"repeater chain loops",
       5,
       {{1, {3, 0}, {90, 1, 2, 3}, {0, 1}, {1}, 1}, {2, {5}, {0xFF}, {0xFF}}},
       korvex::state::kChainLoops},
      {"256 battery entries",
       7,
       {{1, Bytes(256, 1), Bytes(256, 9), Bytes(2, 0)}, {2, {5}, {0xFF}, {0xFF}}},
       korvex::state::kBatteryUnit256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case fails inside the transaction, so the tables stay empty and each case starts from
    // the same database.
    EXPECT_EQ(ThrownCode([&] { Post(c.regCnt, Commands(c.frames)); }), c.code);
    EXPECT_EQ(Everything(), "\n\n");
  }

  // The same counter as the stored post, with a group that post lacked.
  registrations_[6] = Registration({{0x01, {}, {{Serial(0x10), 1}}}});
  Post(6, Commands({{1, {3}, {90}, {0}}}));
  registrations_[6] = Registration({{0x01, {}, {{Serial(0x10), 1}}}, {0xA0, {}, {}}});
  // Re-posting counter 6 with group 2, which has no row in the stored post, throws
  // kEmonrUnchangedWithoutCounter.
  EXPECT_EQ(ThrownCode([&] {
              Post(6, Commands({{1, {3}, {90}, {0}}, {2, {}, {}, {}}}));
            }),
            korvex::state::kEmonrUnchangedWithoutCounter);
}

}  // namespace
