// The scripts built into the program are the files of UpdateLdDb/sql/,
// byte for byte, under their numbers.
#include "UpdateLdDb/jobs/scripts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// Reads the file in binary mode, so line endings stay as stored for the byte-for-byte comparison.
// UPDLDB_SQL_DIR gives the directory.
std::string ReadFile(const std::string& name) {
  std::ifstream in(std::string(UPDLDB_SQL_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file may be held under more than one number: master_v3.sql is held under 129 and 131, and
// check_v3.sql under 130 and 132.
TEST(Scripts, EveryNumberHoldsItsFile) {
  const struct {
    int number;
    const char* file;
  } cases[] = {
      {147, "base_tables.sql"}, {129, "master_v3.sql"}, {130, "check_v3.sql"},  {131, "master_v3.sql"},
      {132, "check_v3.sql"},    {134, "master_v4.sql"}, {133, "check_v4.sql"},  {136, "master_v5.sql"},
      {137, "check_v5.sql"},    {141, "master_v6.sql"}, {142, "check_v6.sql"},  {143, "upgrade_v7.sql"},
      {144, "check_v7.sql"},    {146, "upgrade_v8.sql"}, {145, "check_v8.sql"},
      {148, "indexes_v8.sql"},  {149, "check_indexes_v8.sql"},
  };
  for (const auto& c : cases) {
    // The text is seeded with "unchanged", so a LoadScript that returns true without writing fails
    // the comparison.
    std::string text = "unchanged";
    ASSERT_TRUE(updldb::LoadScript(c.number, &text)) << c.number;
    EXPECT_EQ(ReadFile(c.file), text) << c.number;
    // Scripts are cut at every ';': none may stand in a comment.
    std::size_t start = 0;
    // Checks each newline-terminated line that begins with "--"; a ';' in it would cut the script
    // in the middle of the comment.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = text.substr(start, end - start);
      if (line.rfind("--", 0) == 0) {
        EXPECT_EQ(std::string::npos, line.find(';')) << c.file << ": " << line;
      }
    }
  }
  std::string text = "unchanged";
  // 128 has no script: LoadScript returns false and leaves the text alone.
  EXPECT_FALSE(updldb::LoadScript(128, &text));
  EXPECT_EQ("unchanged", text);
}

}  // namespace
