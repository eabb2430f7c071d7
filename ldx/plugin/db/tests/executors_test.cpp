// The generic machinery: reading rows by column name, binding by cell kind,
// and the select executor's codes.
#include <vector>

#include "ldx/plugin/db/exec_select.h"
#include "ldx/plugin/db/select_rows.h"
#include "ldx/plugin/db/statement.h"
#include "ldx/plugin/db/t_ch_property.h"
#include "ldx/plugin/db/t_device.h"
#include "ldx/plugin/db/t_kestrelb_log.h"
#include "ldx/plugin/db/t_latest_device_info_ch.h"
#include "ldx/plugin/db/t_recdata.h"
#include "ldx/plugin/db/tests/db_test_support.h"
#include "ldx/plugin/db/tests/row_test_support.h"
#include "ldx/plugin/db/update_statement.h"

namespace dbtest {
namespace {

using namespace ldx::Database;

using ExecutorsTest = DbTest;

// The three default rows show that SelectRows empties the vector before it reads.
TEST_F(ExecutorsTest, SelectRowsMatchesResultColumnsToUnsetCellsByName) {
  std::vector<t_device::Row> rows(3);  // emptied first
  ASSERT_EQ(Thrown([&] {
              SelectRows(
                  db(), nullptr,
                  "SELECT 7 AS id, 'A' AS serial, 'skipped' AS other, 'B' AS serial, 2 AS Type",
                  rows, {});
            }),
            "none");
  ASSERT_EQ(rows.size(), 1u);
  const t_device::Row& row = rows[0];
  // Only an unset cell takes a column, so the second "serial" is skipped; "other" matches no cell,
  // and "Type" does not match "type".
  EXPECT_TRUE(row.id.isSet);
  EXPECT_EQ(row.id.value, 7u);
  EXPECT_EQ(row.serial.value, "A");  // the first of two columns of one name
  EXPECT_FALSE(row.type.isSet);      // names match with their case
  EXPECT_FALSE(row.model_code.isSet);

  SelectRows(db(), nullptr, "SELECT 1 AS id WHERE 0", rows, {});
  EXPECT_TRUE(rows.empty());
}

// A NULL text cell reads as set and empty, not as unset.
TEST_F(ExecutorsTest, NullTextReadsAsEmptyAndSet) {
  Sql("INSERT INTO t_kestrelb_log(id, device_id, category, receive_date, log_utc, log_local_time,"
      " serial, body, created_at, updated_at) VALUES (1, 2, 3, 4, 5, 6, 7, NULL, 8, 9)");
  std::vector<t_kestrelb_log::Row> rows;
  SelectRows(db(), nullptr, "SELECT * FROM t_kestrelb_log", rows, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].body.isSet);
  EXPECT_EQ(rows[0].body.value, "");
  EXPECT_EQ(rows[0].updated_at.value, 9);
}

// Ids are bound and read as 64-bit values, so 0xFFFFFFFF comes back as 4294967295, not as a
// negative number.
TEST_F(ExecutorsTest, IdsOfTwoToThe31AndMoreRoundTripAsPositiveNumbers) {
  t_ch_property::Row row;
  FillAll(row);
  row.upper_limit_raw = 0xFFFFFFFFu;
  row.lower_limit_raw = 0x80000000u;
  InsertChProperty::Exec(db(), nullptr, row);
  EXPECT_EQ(Int("SELECT upper_limit_raw FROM t_ch_property"), 4294967295);
  EXPECT_EQ(Int("SELECT lower_limit_raw FROM t_ch_property"), 2147483648);
  std::vector<t_ch_property::Row> rows;
  SelectRows(db(), nullptr, "SELECT * FROM t_ch_property", rows, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].upper_limit_raw.value, 0xFFFFFFFFu);
  EXPECT_EQ(rows[0].lower_limit_raw.value, 0x80000000u);
}

// An empty byte vector is stored as a blob of length 0, not as NULL, and it reads back as set and
// empty.
TEST_F(ExecutorsTest, EmptyByteVectorIsStoredAsZeroLengthBlob) {
  t_recdata::Row row;
  FillAll(row);
  row.record = Bytes{};
  InsertRecdata::Exec(db(), nullptr, row);
  EXPECT_EQ(Text("SELECT typeof(record) FROM t_recdata"), "blob");
  EXPECT_EQ(Int("SELECT length(record) FROM t_recdata"), 0);

  std::vector<t_recdata::Row> rows;
  SelectRows(db(), nullptr, "SELECT * FROM t_recdata", rows, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].record.isSet);
  EXPECT_TRUE(rows[0].record.value.empty());
}

// Code 0 falls back to 1290. Without an onRow handler, ExecSelect throws sub-code 1 before it
// prepares anything; a prepare failure gives sub-code 2, the cancel flag checked at a row gives 4,
// and a step failure gives 5.
TEST_F(ExecutorsTest, ExecSelectCodes) {
  const struct {
    const char* name;
    const char* sql;
    int32_t code;
    bool withHandler;
    bool cancelled;
    const char* expected;
  } cases[] = {
      {"no handler, before preparing", "not even SQL", 0, false, false, "Exception 1290/1"},
      {"prepare", "SELEC 1", 0, true, false, "Database 1290/2"},
      {"prepare, own code", "SELEC 1", 77, true, false, "Database 77/2"},
      {"cancelled at a row", "SELECT 1", 77, true, true, "Cancel 77/4"},
      {"step error", "SELECT abs(-9223372036854775808)", 77, true, false, "Database 77/5"},
      {"cancel flag without rows", "SELECT 1 WHERE 0", 77, true, true, "none"},
      {"rows", "SELECT 1 UNION ALL SELECT 2", 77, true, false, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SelectQuery query;
    query.sql = c.sql;
    query.code = c.code;
    int seen = 0;
    if (c.withHandler)
      query.onRow = [&](sqlite3_stmt* stmt) { seen += sqlite3_column_int(stmt, 0); };
    CancelFlag cancel{c.cancelled};
    EXPECT_EQ(Thrown([&] { ExecSelect(query, db(), &cancel); }), c.expected);
    if (std::string(c.name) == "rows") {
      // The handler saw both rows, 1 + 2.
      EXPECT_EQ(seen, 3);
    }
  }
}

TEST_F(ExecutorsTest, CheckAndBindRequired) {
  EXPECT_EQ(Thrown([&] { check(db(), SQLITE_OK, 5, 6); }), "none");
  try {
    // The failed exec leaves a real error on the connection, which check puts in its message;
    // "SQL-1" matches SQLITE_ERROR.
    sqlite3_exec(db(), "SELEC", nullptr, nullptr, nullptr);
    check(db(), SQLITE_ERROR, 5, 6);
    FAIL();
  } catch (const ldx::DatabaseException& e) {
    EXPECT_EQ(e.code, 5);
    EXPECT_EQ(e.subCode, 6);
    EXPECT_EQ(e.message.substr(0, 8), u"SQL-1 : ");
  }

  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db(), "SELECT ?", -1, &stmt, nullptr), SQLITE_OK);
  IdColumn id("id");
  // An unset cell throws a plain Exception with the given code and sub-code before anything is
  // bound.
  EXPECT_EQ(Thrown([&] { bindRequired(stmt, 1, id, 9, 10); }), "Exception 9/10");
  id = 0x80000001u;
  EXPECT_EQ(bindRequired(stmt, 1, id, 9, 10), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // 0x80000001 is bound as the positive 64-bit value 2147483649.
  EXPECT_EQ(sqlite3_column_int64(stmt, 0), 2147483649);
  sqlite3_finalize(stmt);
}

TEST(UpdateStatementTest, WritesOnlyTheSetCellsAndRenewsUpdatedAt) {
  t_latest_device_info_ch::Row changes;
  changes.warning_id = 5u;
  detail::UpdateStatement update("UPDATE t_latest_device_info_ch SET ");
  // set appends only a cell that is set, so ch_property_id adds nothing, and sql always adds
  // updated_at from the database clock before the WHERE text.
  update.set(changes.ch_property_id, 0);
  update.set(changes.warning_id, 0);
  update.where(" WHERE device_id = ? AND ch = ?;");
  EXPECT_EQ(update.sql(),
            "UPDATE t_latest_device_info_ch SET  warning_id = ?,  updated_at = strftime('%s', "
            "CURRENT_TIMESTAMP)  WHERE device_id = ? AND ch = ?;");

  // With no cell set, the statement still renews updated_at.
  detail::UpdateStatement nothing("UPDATE t_latest_device_info SET ");
  nothing.where(" WHERE device_id = ?;");
  EXPECT_EQ(
      nothing.sql(),
      "UPDATE t_latest_device_info SET  updated_at = strftime('%s', CURRENT_TIMESTAMP)  WHERE "
      "device_id = ?;");
}

}  // namespace
}  // namespace dbtest
