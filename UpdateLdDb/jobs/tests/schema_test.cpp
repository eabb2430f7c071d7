#include <gtest/gtest.h>

#include "UpdateLdDb/testing/schema_fixture.h"
#include "UpdateLdDb/jobs/user_version.h"
#include "ldx/core/database.h"
#include "platform/utf.h"
#include "testing/temp_dir.h"

namespace {

TEST(SchemaFixture, CreatesVersion8) {
  testing_support::TempDir dir;
  const std::string path = dir.file("db/Lodestar.db3");
  testing_support::CreateVersion8Database(path);
  ldx::Database::Handle handle(platform::Utf8ToUtf16(path).c_str());
  ASSERT_TRUE(handle);
  EXPECT_EQ(8, ldx::Database::GetUserVersion(handle.get()));
}

}  // namespace
