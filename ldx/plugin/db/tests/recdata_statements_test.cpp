// Recorded-data blocks: the channel and index updates and the newest block.
#include "ldx/plugin/db/get_newest_recdata_index_id.h"
#include "ldx/plugin/db/t_recdata.h"
#include "ldx/plugin/db/t_recdata_index.h"
#include "ldx/plugin/db/tests/db_test_support.h"
#include "ldx/plugin/db/tests/row_test_support.h"
#include "ldx/plugin/db/update_recdata.h"
#include "ldx/plugin/db/update_recdata_index.h"

namespace dbtest {
namespace {

using namespace ldx::Database;

class RecdataTest : public DbTest {
 protected:
  // The index rowid is read right after its insert, before the recdata insert replaces
  // sqlite3_last_insert_rowid.
  uint32_t AddBlock(uint32_t device) {
    t_recdata_index::Row index;
    FillAll(index);
    index.device_id = device;
    InsertRecdataIndex::Exec(db(), nullptr, index);
    const auto id = static_cast<uint32_t>(sqlite3_last_insert_rowid(db()));
    t_recdata::Row ch;
    FillAll(ch);
    ch.index_id = id;
    InsertRecdata::Exec(db(), nullptr, ch);
    return id;
  }
};

TEST_F(RecdataTest, UpdateRecdataReplacesTheSamples) {
  const uint32_t block = AddBlock(2);
  const Bytes record{1, 2, 3, 4, 5, 6};
  // Fields in order: connection, a second field left null, last_data_time 2^33, count 3, record,
  // last_data_id 0xFFFF, index_id, and ch 1.
  UpdateRecdata::Argument a{
      db(), nullptr, int64_t{1} << 33, 3, &record, 0xFFFF, static_cast<int32_t>(block), 1};
  UpdateRecdata::Exec(a);
  EXPECT_EQ(
      Text("SELECT last_data_time || ' ' || count || ' ' || hex(record) || ' ' || last_data_id"
           " FROM t_recdata"),
      "8589934592 3 010203040506 65535");

  const Bytes empty;
  // Each case changes one field of a copy of the valid argument and expects that field's code,
  // 6000 to 6007.
  const struct {
    const char* name;
    void (*change)(UpdateRecdata::Argument&);
    const char* expected;
  } cases[] = {
      {"no connection", [](UpdateRecdata::Argument& x) { x.connection = nullptr; },
       "Exception 6000/0"},
      {"time 0", [](UpdateRecdata::Argument& x) { x.last_data_time = 0; }, "Exception 6001/0"},
      {"count 0", [](UpdateRecdata::Argument& x) { x.count = 0; }, "Exception 6002/0"},
      {"no record", [](UpdateRecdata::Argument& x) { x.record = nullptr; }, "Exception 6003/0"},
      {"negative data id", [](UpdateRecdata::Argument& x) { x.last_data_id = -1; },
       "Exception 6005/0"},
      {"index 0", [](UpdateRecdata::Argument& x) { x.index_id = 0; }, "Exception 6006/0"},
      {"ch 0", [](UpdateRecdata::Argument& x) { x.ch = 0; }, "Exception 6007/0"},
  };
  for (const auto& c : cases) {
    UpdateRecdata::Argument x = a;
    c.change(x);
    EXPECT_EQ(Thrown([&] { UpdateRecdata::Exec(x); }), c.expected) << c.name;
  }
  // The empty record is tested outside the table because a captureless lambda cannot refer to the
  // local empty. It gets its own code, 6004, distinct from a null record's 6003.
  UpdateRecdata::Argument x = a;
  x.record = &empty;
  EXPECT_EQ(Thrown([&] { UpdateRecdata::Exec(x); }), "Exception 6004/0");
  // A 4-byte length limit is shorter than the 6-byte record, so the bind fails with Database code
  // 6014.
  const int old = sqlite3_limit(db(), SQLITE_LIMIT_LENGTH, 4);
  EXPECT_EQ(Thrown([&] { UpdateRecdata::Exec(a); }), "Database 6014/0");
  sqlite3_limit(db(), SQLITE_LIMIT_LENGTH, old);
}

TEST_F(RecdataTest, UpdateRecdataIndexSetsTheLastTime) {
  const uint32_t block = AddBlock(2);
  UpdateRecdataIndex{db(), nullptr, static_cast<int32_t>(block), 4000}.Exec();
  EXPECT_EQ(Int("SELECT last_data_time FROM t_recdata_index"), 4000);

  EXPECT_EQ(Thrown([&] { UpdateRecdataIndex{nullptr, nullptr, 1, 1}.Exec(); }), "Exception 6040/0");
  EXPECT_EQ(Thrown([&] { UpdateRecdataIndex{db(), nullptr, 0, 1}.Exec(); }), "Exception 6041/0");
  EXPECT_EQ(Thrown([&] { UpdateRecdataIndex{db(), nullptr, 1, 0}.Exec(); }), "Exception 6042/0");
  // On a read-only connection the write fails with Database code 6056.
  Sql("PRAGMA query_only = 1");
  EXPECT_EQ(Thrown([&] { UpdateRecdataIndex{db(), nullptr, 1, 5}.Exec(); }), "Database 6056/0");
  Sql("PRAGMA query_only = 0");

  // A second connection holds the write lock, and a zero busy timeout makes db() hit busy at once.
  // With the flag set, that is reported as Cancel 6055. The rollback then releases the lock.
  Handle other = Open();
  RunSql(other.get(), "BEGIN IMMEDIATE");
  sqlite3_busy_timeout(db(), 0);
  CancelFlag cancel{true};
  EXPECT_EQ(Thrown([&] { UpdateRecdataIndex{db(), &cancel, 1, 5}.Exec(); }), "Cancel 6055/0");
  RunSql(other.get(), "ROLLBACK");
}

TEST_F(RecdataTest, NewestBlockOfADevice) {
  using Newest = GetNewestRecdataIndexID;
  // A device with no index rows yields 0 rather than an error.
  EXPECT_EQ(Newest::Exec({db(), nullptr, 2}), 0u);
  AddBlock(2);
  const uint32_t newest = AddBlock(2);
  AddBlock(3);
  // The later block of device 2 is returned; device 3's block, inserted afterwards, does not
  // count.
  EXPECT_EQ(Newest::Exec({db(), nullptr, 2}), newest);
  EXPECT_EQ(Thrown([&] { Newest::Exec({db(), nullptr, 0}); }), "Exception 6091/0");
  EXPECT_EQ(Thrown([&] { Newest::Exec({nullptr, nullptr, 2}); }), "Exception 6090/0");
  t_recdata::Row again;
  FillAll(again);
  again.index_id = newest;  // its channel 1 is stored already
  // A second recdata row for the same index and channel fails at the database.
  EXPECT_EQ(Thrown([&] { InsertRecdata::Exec(db(), nullptr, again); }), "Database 10110026/0");
}

}  // namespace
}  // namespace dbtest
