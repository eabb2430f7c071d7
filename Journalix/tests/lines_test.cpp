// What the log store says reaches an operator's terminal without control
// characters, whatever the folders of its settings are named.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "Journalix/tests/fake_archiver.h"
#include "Journalix/tests/ldx_log_fixture.h"
#include "platform/utf.h"
#include "testing/tmpfs.h"

namespace journalix {
namespace {

// A backup folder on a disk too small for any file, named with ESC and
// U+009B (a terminal's one-character escape): the line that says the files
// wait names it without them. Before, only the line of a folder that cannot
// be made dropped them.
TEST_F(LdxLogTest, TheLineOfFilesWaitingForTheBackupFolderHoldsNoControlCharacters) {
  const std::string odd = dir_.file(std::string("backup\x1b[2J") + "\xc2\x9b" + "31m");
  testing_support::TmpfsMount tiny(odd, "64k");
  if (!tiny.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << tiny.error();
  settings_.values[u"Journalix-BackupDir"] = W(odd);
  settings_.values[u"Journalix-MaxCount"] = u"1";
  auto log = Make(std::chrono::milliseconds(10));
  Put(*log, R(1), "d");
  Put(*log, R(2), "d");
  ASSERT_TRUE(WaitFor([&] { return Lines("error code=3068") > 0; }));
  for (const auto& line : messenger_.errors()) {
    EXPECT_EQ(line.find(u'\x1b'), std::u16string::npos) << platform::Utf16ToUtf8(line);
    EXPECT_EQ(line.find(u'\u009b'), std::u16string::npos) << platform::Utf16ToUtf8(line);
  }
  EXPECT_EQ(Lines(dir_.file("backup[2J31m")), Lines("error code=3068"));
}

}  // namespace
}  // namespace journalix
