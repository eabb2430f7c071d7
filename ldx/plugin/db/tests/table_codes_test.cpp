// The code scheme of the row-typed statements, table by table: each case
// states the literal codes one table's INSERT and row reader must raise.
#include <atomic>
#include <functional>
#include <thread>

#include "ldx/plugin/db/select_rows.h"
#include "ldx/plugin/db/t_battery.h"
#include "ldx/plugin/db/t_ch_property.h"
#include "ldx/plugin/db/t_current.h"
#include "ldx/plugin/db/t_current_ch.h"
#include "ldx/plugin/db/t_device.h"
#include "ldx/plugin/db/t_device_property.h"
#include "ldx/plugin/db/t_kestrelb_log.h"
#include "ldx/plugin/db/t_latest_device_info.h"
#include "ldx/plugin/db/t_latest_device_info_ch.h"
#include "ldx/plugin/db/t_recdata.h"
#include "ldx/plugin/db/t_recdata_index.h"
#include "ldx/plugin/db/t_rssi.h"
#include "ldx/plugin/db/t_sendmail.h"
#include "ldx/plugin/db/t_warning.h"
#include "ldx/plugin/db/tests/db_test_support.h"
#include "ldx/plugin/db/tests/row_test_support.h"

namespace dbtest {
namespace {

using namespace ldx::Database;

using InsertFn =
    std::function<void(sqlite3*, const CancelFlag*, const char* unset, const char* stretch)>;
using SelectFn = std::function<void(sqlite3*, const CancelFlag*, const char* sql)>;

// The row starts with every cell filled, so a failure can come only from the one cell that is
// unset or stretched.
template <class Row, class Insert>
InsertFn Inserter() {
  return [](sqlite3* db, const CancelFlag* cancel, const char* unset, const char* stretch) {
    Row row;
    FillAll(row);
    // A cell without a value makes the INSERT throw the table's unsetCode before anything is
    // written.
    if (unset != nullptr) WithCell(row, unset, [](auto& cell) { cell.reset(); });
    // 100 bytes exceeds the 50-byte length limit the test sets, so binding that cell fails.
    if (stretch != nullptr) Stretch(row, stretch, 100);
    Insert::Exec(db, cancel, row);
  };
}

// The rows read are thrown away; only the codes raised by preparing, stepping or cancelling
// matter.
template <class Row>
SelectFn Selector() {
  return [](sqlite3* db, const CancelFlag* cancel, const char* sql) {
    std::vector<Row> rows;
    SelectRows(db, cancel, sql, rows, {});
  };
}

// One table's expected codes. All of them share that table's block, such as 1001xxxx for t_device.
struct TableCase {
  const char* table;
  InsertFn insert;  // null: the table is only read here
  SelectFn select;
  const char* unsetColumn;
  int32_t unsetCode;
  const char* longColumn;  // a text or blob column, null when there is none
  // Zero when longColumn is null, since no long value is bound then.
  int32_t bindCode;
  int32_t cancelCode;
  int32_t finalizeCode;
  int32_t selectPrepareCode;
  int32_t selectCancelCode;
  int32_t selectStepCode;
};

// t_kestrelb_log has no inserter, so its zero insert codes are never checked.
const TableCase kCases[] = {
    {"t_device", Inserter<t_device::Row, InsertDevice>(), Selector<t_device::Row>(), "serial",
     10010005, "serial", 10010006, 10010017, 10010018, 10010019, 10010020, 10010021},
    {"t_latest_device_info", Inserter<t_latest_device_info::Row, InsertLatestDeviceInfo>(),
     Selector<t_latest_device_info::Row>(), "warning_status", 10020019, "warning_status", 10020020,
     10020031, 10020032, 10020033, 10020034, 10020035},
    {"t_latest_device_info_ch", Inserter<t_latest_device_info_ch::Row, InsertLatestDeviceInfoCh>(),
     Selector<t_latest_device_info_ch::Row>(), "warning_id", 10030033, nullptr, 0, 10030035,
     10030036, 10030037, 10030038, 10030039},
    {"t_battery", Inserter<t_battery::Row, InsertBattery>(), Selector<t_battery::Row>(),
     "device_id", 10060005, nullptr, 0, 10060017, 10060018, 10060019, 10060020, 10060021},
    {"t_rssi", Inserter<t_rssi::Row, InsertRssi>(), Selector<t_rssi::Row>(), "is_warning_value",
     10070013, nullptr, 0, 10070015, 10070016, 10070017, 10070018, 10070019},
    {"t_current", Inserter<t_current::Row, InsertCurrent>(), Selector<t_current::Row>(),
     "ex_contact_id", 10080027, nullptr, 0, 10080029, 10080030, 10080031, 10080032, 10080033},
    {"t_current_ch", Inserter<t_current_ch::Row, InsertCurrentCh>(), Selector<t_current_ch::Row>(),
     "data_raw", 10090015, nullptr, 0, 10090017, 10090018, 10090019, 10090020, 10090021},
    {"t_recdata_index", Inserter<t_recdata_index::Row, InsertRecdataIndex>(),
     Selector<t_recdata_index::Row>(), "archived_path", 10100015, "archived_path", 10100016,
     10100017, 10100018, 10100019, 10100020, 10100021},
    {"t_recdata", Inserter<t_recdata::Row, InsertRecdata>(), Selector<t_recdata::Row>(), "record",
     10110017, "record", 10110018, 10110025, 10110026, 10110027, 10110028, 10110029},
    {"t_warning", Inserter<t_warning::Row, InsertWarning>(), Selector<t_warning::Row>(),
     "logger_warning_id", 10120021, nullptr, 0, 10120033, 10120034, 10120035, 10120036, 10120037},
    {"t_device_property", Inserter<t_device_property::Row, InsertDeviceProperty>(),
     Selector<t_device_property::Row>(), "parent_id", 10130005, "name", 10130008, 10130023,
     10130024, 10130025, 10130026, 10130027},
    {"t_ch_property", Inserter<t_ch_property::Row, InsertChProperty>(),
     Selector<t_ch_property::Row>(), "name", 10140005, "name", 10140006, 10140027, 10140028,
     10140029, 10140030, 10140031},
    {"t_sendmail", Inserter<t_sendmail::Row, InsertSendmail>(), Selector<t_sendmail::Row>(),
     "mail_bcc", 10150015, "mail_bcc", 10150016, 10150027, 10150028, 10150029, 10150030, 10150031},
    {"t_kestrelb_log", nullptr, Selector<t_kestrelb_log::Row>(), nullptr, 0, nullptr, 0, 0, 0,
     10530023, 10530024, 10530025},
};

// Matches what Thrown returns for a coded failure, e.g. Code("Cancel", 10010017) gives "Cancel
// 10010017/0".
std::string Code(const char* kind, int32_t code) {
  return std::string(kind) + " " + std::to_string(code) + "/0";
}

class TableCodesTest : public DbTest {
 protected:
  int64_t Count(const char* table) { return Int(std::string("SELECT count(*) FROM ") + table); }
};

// For each writable table, four failing inserts are made in turn, and then one clean insert. The
// table must have gained exactly one row, which shows that none of the failures wrote anything.
TEST_F(TableCodesTest, InsertFailuresFollowTheTableCodeBlock) {
  for (const TableCase& c : kCases) {
    if (!c.insert) continue;
    SCOPED_TRACE(c.table);
    const int64_t before = Count(c.table);

    EXPECT_EQ(Thrown([&] { c.insert(db(), nullptr, c.unsetColumn, nullptr); }),
              Code("Exception", c.unsetCode));

    if (c.longColumn != nullptr) {
      // The old limit is restored straight after, so the later inserts in this loop are not
      // refused.
      const int old = sqlite3_limit(db(), SQLITE_LIMIT_LENGTH, 50);
      EXPECT_EQ(Thrown([&] { c.insert(db(), nullptr, nullptr, c.longColumn); }),
                Code("Database", c.bindCode));
      sqlite3_limit(db(), SQLITE_LIMIT_LENGTH, old);
    }

    // Another connection holds the write lock; with the flag set the INSERT
    // gives up at its first busy step.
    {
      Handle other = Open();
      Sql(other.get(), "BEGIN IMMEDIATE");
      // With a zero timeout the blocked step returns busy at once instead of waiting inside
      // SQLite; the normal timeout is restored afterwards.
      sqlite3_busy_timeout(db(), 0);
      CancelFlag cancel{true};
      EXPECT_EQ(Thrown([&] { c.insert(db(), &cancel, nullptr, nullptr); }),
                Code("Cancel", c.cancelCode));
      sqlite3_busy_timeout(db(), kBusyTimeoutMs);
      // Releasing the other connection's lock lets the following inserts reach the database.
      Sql(other.get(), "ROLLBACK");
    }

    // A failed step (here: a read-only connection) is reported at finalize.
    Sql("PRAGMA query_only = 1");
    EXPECT_EQ(Thrown([&] { c.insert(db(), nullptr, nullptr, nullptr); }),
              Code("Database", c.finalizeCode));
    // Writes are enabled again; otherwise the clean insert below would fail as well.
    Sql("PRAGMA query_only = 0");

    EXPECT_EQ(Count(c.table), before) << "a failed INSERT wrote a row";
    EXPECT_EQ(Thrown([&] { c.insert(db(), nullptr, nullptr, nullptr); }), "none");
    EXPECT_EQ(Count(c.table), before + 1);
  }
}

// Each row reader is checked for a prepare failure on a missing table, a cancel at its first row,
// and a step error from integer overflow. A set flag with no rows throws nothing, which shows the
// flag is checked at a row.
TEST_F(TableCodesTest, RowReadersFollowTheTableCodeBlock) {
  for (const TableCase& c : kCases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(Thrown([&] { c.select(db(), nullptr, "SELECT * FROM no_such_table"); }),
              Code("Database", c.selectPrepareCode));
    CancelFlag cancel{true};
    EXPECT_EQ(Thrown([&] { c.select(db(), &cancel, "SELECT 1 AS id"); }),
              Code("Cancel", c.selectCancelCode));
    EXPECT_EQ(Thrown([&] { c.select(db(), nullptr, "SELECT abs(-9223372036854775808) AS id"); }),
              Code("Database", c.selectStepCode));
    EXPECT_EQ(Thrown([&] { c.select(db(), &cancel, "SELECT 1 AS id WHERE 0"); }), "none");
  }
}

// The insert keeps retrying while blocked and stops only when the watchdog sets the flag after 50
// ms. It then throws t_device's cancelCode.
TEST_F(TableCodesTest, BlockedInsertWaitsUntilCancelled) {
  Handle other = Open();
  Sql(other.get(), "BEGIN IMMEDIATE");
  sqlite3_busy_timeout(db(), 0);
  CancelFlag cancel{false};
  std::thread watchdog([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel = true;
  });
  const std::string thrown = Thrown([&] { kCases[0].insert(db(), &cancel, nullptr, nullptr); });
  watchdog.join();
  EXPECT_EQ(thrown, "Cancel 10010017/0");
  Sql(other.get(), "ROLLBACK");
  // The cancelled insert left no row behind.
  EXPECT_EQ(Int("SELECT count(*) FROM t_device"), 0);
}

// With no lock held elsewhere, the step never reports busy, so the set flag is never consulted and
// the row is written.
TEST_F(TableCodesTest, SetCancelFlagDoesNotStopAnInsertThatIsNotBlocked) {
  CancelFlag cancel{true};
  EXPECT_EQ(Thrown([&] { kCases[0].insert(db(), &cancel, nullptr, nullptr); }), "none");
  EXPECT_EQ(Int("SELECT count(*) FROM t_device"), 1);
}

}  // namespace
}  // namespace dbtest
