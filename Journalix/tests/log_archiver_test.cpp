#include "Journalix/log_archiver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "Journalix/tests/fake_archiver.h"
#include "platform/utf.h"
#include "testing/temp_dir.h"

namespace journalix {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

std::string Content(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LogArchiverTest : public ::testing::Test {
 protected:
  // LdxLog_000<n>.db3 in the backup folder, holding "records <n>".
  std::string File(int n) { return dir_.file("backup/LdxLog_000" + std::to_string(n) + ".db3"); }
  std::string Zip(int n) { return dir_.file("backup/LdxLog_000" + std::to_string(n) + ".zip"); }
  void Numbered(int n) { std::ofstream(File(n)) << "records " << n; }
  bool ArchivedWhole(int n) {
    return !fs::exists(File(n)) && Content(Zip(n)) == "records " + std::to_string(n) + "whole";
  }

  LogArchiver::Reporter Recorder() {
    return [this](const std::u16string& text) {
      std::lock_guard<std::mutex> lock(mu_);
      reports_.push_back(platform::Utf16ToUtf8(text));
    };
  }
  Lines Reports() {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_;
  }

  testing_support::TempDir dir_;
  FakeArchiver fake_{dir_.path() / "tool"};
  std::mutex mu_;
  Lines reports_;

  void SetUp() override { fs::create_directory(dir_.file("backup")); }
};

TEST_F(LogArchiverTest, ArchivesOneFileAtATimeOldestFirstEachOnce) {
  // Left by earlier runs: 1 beside a whole archive, 2 beside a half one, 3
  // alone; 4 and 5 come from rotations while 2 is being archived.
  Numbered(1);
  std::ofstream(Zip(1)) << "records 1whole";
  Numbered(2);
  std::ofstream(Zip(2)) << "half";
  Numbered(3);
  fake_.Open("t");
  LogArchiver archiver(fake_.path(), Recorder());
  archiver.Start({File(1), File(2), File(3)});
  ASSERT_TRUE(WaitFor([&] { return fake_.Calls().size() == 3; }));
  Numbered(4);
  archiver.Add(File(4));
  Numbered(5);
  archiver.Add(File(5));
  fake_.Open("a");
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(File(5)); }));
  archiver.Stop();

  EXPECT_EQ(fake_.Calls(), (Lines{"t LdxLog_0001.zip", "t LdxLog_0002.zip", "a LdxLog_0002.db3",
                                  "a LdxLog_0003.db3", "a LdxLog_0004.db3", "a LdxLog_0005.db3"}));
  for (int n = 1; n <= 5; ++n) {
    EXPECT_TRUE(ArchivedWhole(n)) << n;
    EXPECT_EQ(fs::status(Zip(n)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << n;
  }
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_NE(Reports()[0].find("LdxLog_0002.zip is damaged; its file is archived again"),
            std::string::npos);
}

// A stop ends the archiver with what it started, at once, and starts no
// other; what it cut short is no archive, and the next start settles every
// file the stop left.
TEST_F(LogArchiverTest, AStopEndsTheArchiverAndLeavesItsFilesToTheNextStart) {
  struct Case {
    const char* moment;
    bool left_half_archive;  // file 1 beside a half archive: stopped while testing it
    Lines calls;
    const char* report;
  } cases[] = {
      {"while archiving", false, {"a LdxLog_0001.db3"}, "LdxLog_0001.db3 is kept for the next start"},
      {"while testing", true, {"t LdxLog_0001.zip"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    testing_support::TempDir dir;
    fs::create_directory(dir.file("backup"));
    FakeArchiver fake(dir.path() / "tool");
    auto file = [&](int n) { return dir.file("backup/LdxLog_000" + std::to_string(n) + ".db3"); };
    auto zip = [&](int n) { return dir.file("backup/LdxLog_000" + std::to_string(n) + ".zip"); };
    std::ofstream(file(1)) << "records 1";
    if (c.left_half_archive) std::ofstream(zip(1)) << "half";
    std::ofstream(file(2)) << "records 2";
    reports_.clear();
    {
      LogArchiver archiver(fake.path(), Recorder());
      archiver.Start({file(1)});
      archiver.Add(file(2));
      ASSERT_TRUE(WaitFor([&] { return fake.Calls().size() == 1; }));
      archiver.Stop();
      archiver.Add(file(2));  // after the stop: nothing starts
    }
    EXPECT_EQ(fake.Calls(), c.calls);
    EXPECT_TRUE(Ends(fake.Pid()));
    EXPECT_TRUE(Ends(fake.Child()));
    EXPECT_EQ(Content(file(1)), "records 1");
    EXPECT_EQ(Content(file(2)), "records 2");
    // The half archive a stopped archive made is removed; one an earlier
    // run left stays for the next start to test.
    EXPECT_EQ(fs::exists(zip(1)), c.left_half_archive);
    if (c.report != nullptr) {
      ASSERT_EQ(Reports().size(), 1u);
      EXPECT_NE(Reports()[0].find(c.report), std::string::npos) << Reports()[0];
    } else {
      EXPECT_TRUE(Reports().empty());
    }

    fake.Open("a");
    fake.Open("t");
    LogArchiver next(fake.path(), Recorder());
    next.Start({file(1), file(2)});
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(file(1)) && !fs::exists(file(2)); }));
    next.Stop();
    EXPECT_EQ(Content(zip(1)), "records 1whole");
    EXPECT_EQ(Content(zip(2)), "records 2whole");
  }
}

TEST_F(LogArchiverTest, AnArchiverThatCannotFinishKeepsItsFileAndTheNextGoesOn) {
  Numbered(1);
  Numbered(2);
  const mode_t mask = umask(022);
  LogArchiver archiver(fake_.path(), Recorder());
  archiver.Start({File(1), File(2)});
  ASSERT_TRUE(WaitFor([&] { return fake_.Calls().size() == 1; }));
  // The half archive is private from its creation.
  EXPECT_EQ(fs::status(Zip(1)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const pid_t helper = fake_.Child();
  ASSERT_EQ(kill(fake_.Pid(), SIGKILL), 0);  // killed from outside, not what it started
  kill(helper, SIGKILL);
  ASSERT_TRUE(WaitFor([&] { return !Reports().empty(); }));
  fake_.Open("a");
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(File(2)); }));
  archiver.Stop();
  umask(mask);
  EXPECT_EQ(Content(File(1)), "records 1");  // the only copy stays
  EXPECT_TRUE(ArchivedWhole(2));
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_NE(Reports()[0].find("the archiver exited with -1; " + File(1) + " is kept"),
            std::string::npos)
      << Reports()[0];

  // One that cannot even start: the same.
  reports_.clear();
  Numbered(3);
  LogArchiver missing(dir_.file("no-such-archiver"), Recorder());
  missing.Start({File(3)});
  ASSERT_TRUE(WaitFor([&] { return Reports().size() == 2; }));
  missing.Stop();
  EXPECT_NE(Reports()[0].find("cannot run the archiver"), std::string::npos) << Reports()[0];
  EXPECT_NE(Reports()[1].find("the archiver exited with -1; " + File(3) + " is kept"),
            std::string::npos)
      << Reports()[1];
  EXPECT_EQ(Content(File(3)), "records 3");
}

}  // namespace
}  // namespace journalix
