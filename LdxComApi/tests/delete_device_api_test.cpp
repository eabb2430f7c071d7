// The device delete stopped between two tables: by a cancel that arrives
// while a table is being deleted, and by a deadline already past.
#include "LdxComApi/apiDelete/delete_device_api.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "LdxComApi/tests/comapi_test_support.h"
#include "UpdateLdDb/testing/schema_fixture.h"
#include "ldx/core/database.h"
#include "ldx/plugin/base/errors.h"
#include "testing/temp_dir.h"

namespace comapi {
namespace {

// Each test gets a fresh version-8 database file in its own temporary directory. The file holds
// device 1 with serial '0000000A' and one battery row of that device. The API is aimed at that
// serial's delete URL.
class DeleteDeviceApiTest : public comapi_test::ComApiTest {
 protected:
  void SetUp() override {
    const std::string path = dir_.file("Lodestar.db3");
    testing_support::CreateVersion8Database(path);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    // The same connection is kept in handle_ and lent to the host, which the API reaches through
    // option_.
    handle_ = ldx::Database::Handle(raw);
    host_.db = raw;
    Exec(
        "INSERT INTO t_device (serial, model_code, dest_code, is_logger, type, is_deleted,"
        " created_at, updated_at) VALUES ('0000000A', 9, 1, 1, 0, 0, 0, 0);"
        "INSERT INTO t_battery (device_id, event_date, battery_raw, battery, ext_ps_status,"
        " created_at, updated_at) VALUES (1, 0, 0, 0, 0, 0, 0);");
    LoadOptions();
    api_.prm.option = &option_;
    api_.prm.url = "/api/delete/0000000A";
    api_.header = &header_;
    api_.body = &body_;
    // With the deadline at INT64_MAX no checkpoint times out unless a test lowers it.
    api_.deadline = INT64_MAX;
  }

  void Exec(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(host_.db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(host_.db);
  }

  int Count(const char* table) {
    sqlite3_stmt* stmt = nullptr;
    // No result is checked here. The tables named by the tests exist in the version-8 schema.
    sqlite3_prepare_v2(host_.db, (std::string("SELECT COUNT(*) FROM ") + table).c_str(), -1, &stmt,
                       nullptr);
    sqlite3_step(stmt);
    const int count = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return count;
  }

  testing_support::TempDir dir_;
  ldx::Database::Handle handle_;
  DeleteDeviceApi api_;
  std::string header_;
  std::vector<unsigned char> body_;
};

TEST_F(DeleteDeviceApiTest, CancelDuringATableStopsAtTheNextCheckpointAndUndoesAll) {
  // The battery delete raises the cancel flag, as Cancel would from another
  // thread while it runs.
  ASSERT_EQ(sqlite3_create_function(
                host_.db, "raise_cancel", 0, SQLITE_UTF8, &api_.cancelFlag,
                [](sqlite3_context* context, int, sqlite3_value**) {
                  static_cast<ldx::Database::CancelFlag*>(sqlite3_user_data(context))->store(true);
                },
                nullptr, nullptr),
            SQLITE_OK);
  Exec("CREATE TRIGGER cancel_here AFTER DELETE ON t_battery BEGIN SELECT raise_cancel(); END");
  try {
    api_.DoRun();
    FAIL() << "ran to the end";
  } catch (const ldx::CancelException& e) {
    EXPECT_EQ(e.code, 201513);  // before t_warning, after t_battery
  }
  // The battery row is still there, so the delete of t_battery was rolled back along with
  // everything else.
  EXPECT_EQ(Count("t_battery"), 1);
  EXPECT_EQ(Count("t_device"), 1);
  EXPECT_EQ(sqlite3_get_autocommit(host_.db), 1);  // no transaction left open
}

TEST_F(DeleteDeviceApiTest, APastDeadlineStopsAtTheFirstCheckpoint) {
  // Deadline 0 is long past, so the first checkpoint throws before any table is touched.
  api_.deadline = 0;
  try {
    api_.DoRun();
    FAIL() << "ran to the end";
  } catch (const ldx::TimeoutException& e) {
    EXPECT_EQ(e.code, 201511);
  }
  EXPECT_EQ(Count("t_battery"), 1);
  EXPECT_EQ(sqlite3_get_autocommit(host_.db), 1);
}

}  // namespace
}  // namespace comapi
