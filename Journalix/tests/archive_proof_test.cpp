// What the log store does where a file's number meets another entry: the
// backup folder that is the log folder itself by another path, a .db3 beside
// an archive of its number, and two hosts numbering files in one folder.
#include <errno.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Journalix/tests/fake_archiver.h"
#include "Journalix/tests/ldx_log_fixture.h"
#include "ldx/core/format.h"
#include "platform/utf.h"
#include "testing/slow_disk.h"
#include "testing/temp_dir.h"
#include "testing/tmpfs.h"

namespace journalix {
namespace {

constexpr char k7za[] = "/usr/bin/7za";

bool Shell(const std::string& command) { return system(command.c_str()) == 0; }

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// A log file of another run holding one record of each subject.
void LogFileOf(const std::string& path, const std::vector<std::string>& subjects) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string sql = "CREATE TABLE log_table (id INTEGER PRIMARY KEY, subject TEXT, data BLOB);";
  for (const std::string& subject : subjects) {
    sql += "INSERT INTO log_table (subject) VALUES ('" + subject + "');";
  }
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// The password of the tests' encrypted archives.
constexpr char kPassword[] = "SECRET";

// Archives `name` of `folder` into `zip` beside it, as the store runs 7za;
// with `switches`, such as an encryption's.
bool ArchiveWith7za(const std::string& folder, const std::string& zip, const std::string& name,
                    const std::string& switches = "") {
  return Shell("cd " + Quoted(folder) + " && " + k7za + " a " + switches + " " + zip + " " + name +
               " >/dev/null");
}

// The folder `from` bound onto `at` for the object's life: the same folder,
// but another mount to a rename.
class BindMount {
 public:
  BindMount(const std::string& from, const std::string& at) : at_(at) {
    fs::create_directories(at);
    if (mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0) {
      mounted_ = true;
    } else {
      error_ = strerror(errno);
    }
  }
  ~BindMount() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string at_;
  bool mounted_ = false;
  std::string error_;
};

// The folder `from` shown at `at` through a FUSE file system of its own
// (bindfs) for the object's life: the same files under another device
// number, as an operator shows a folder with other owners or modes.
class BindfsView {
 public:
  BindfsView(const std::string& from, const std::string& at) : at_(at) {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      error_ = std::string("/dev/fuse cannot be opened: ") + strerror(errno);
      return;
    }
    if (!Shell("command -v bindfs >/dev/null 2>&1")) {
      error_ = "bindfs is not installed";
      return;
    }
    fs::create_directories(at);
    struct stat folder, view;
    mounted_ = Shell("bindfs " + Quoted(from) + " " + Quoted(at) + " >/dev/null 2>&1");
    if (!mounted_ || stat(from.c_str(), &folder) != 0 || stat(at.c_str(), &view) != 0 ||
        folder.st_dev == view.st_dev) {
      error_ = "bindfs cannot show a folder here";
    }
  }
  ~BindfsView() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  BindfsView(const BindfsView&) = delete;
  BindfsView& operator=(const BindfsView&) = delete;
  bool mounted() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::string at_;
  bool mounted_ = false;
  std::string error_;
};

// The store's fixture with real 7za, and readers that look into archives.
class ArchiveTest : public LdxLogTest {
 protected:
  void Compress() {
    settings_.values[u"Journalix-CompressBackup"] = u"Yes";
    settings_.values[u"Journalix-7za"] = W(k7za);
  }

  // The records of a log file, or of the file an archive holds, read back
  // through 7za (an encrypted one's with the tests' password).
  std::string RecordsOf(const std::string& path) {
    if (fs::path(path).extension() != ".zip") return Records(path);
    const std::string unzipped = dir_.file("unzipped.db3");
    fs::remove(unzipped);
    if (!Shell(std::string(k7za) + " e -so -p" + kPassword + " " + Quoted(path) + " >" +
               Quoted(unzipped) + " 2>/dev/null </dev/null")) {
      return "<cannot extract " + path + ">";
    }
    return Records(unzipped);
  }

  // How often each subject is stored in the regular .db3 files and the
  // archives of the folders (a FIFO of a store's name is never opened).
  std::map<std::string, int> Stored(const std::vector<std::string>& folders) {
    std::map<std::string, int> subjects;
    for (const std::string& folder : folders) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || entry.is_symlink() ||
            (extension != ".db3" && extension != ".zip")) {
          continue;
        }
        const std::string records = RecordsOf(entry.path().string());
        // "subject:data|subject:data|..."
        for (size_t at = 0; at < records.size();) {
          const size_t end = std::min(records.find('|', at), records.size());
          const std::string record = records.substr(at, end - at);
          ++subjects[record.substr(0, record.find(':'))];
          at = end + 1;
        }
      }
    }
    return subjects;
  }

  std::string ErrorLines() {
    std::string text;
    for (const auto& line : messenger_.errors()) text += platform::Utf16ToUtf8(line) + "\n";
    return text;
  }

  testing_support::TempHome home_;
};

// The log folder named by another path as the backup folder.
struct SameFolderCase {
  const char* name;
  bool bind;  // a bind mount of it; else a symlink to it
  bool compress;
};

void PrintTo(const SameFolderCase& c, std::ostream* os) { *os << c.name; }

class ALogFolderNamedByAnotherPath : public ArchiveTest,
                                     public ::testing::WithParamInterface<SameFolderCase> {};

// A backup folder that is the log folder by another path holds each file
// once: the file is there already, under its number. Taken for a copy of
// itself, it would be deleted, its records lost without a line; a bind mount
// hides the sameness from a rename (EXDEV), a symlink does not. Archived,
// each archive holds its file's records. Two runs, so that a start takes on
// what a stop left.
TEST_P(ALogFolderNamedByAnotherPath, KeepsEveryRotatedFileThereOnce) {
  const SameFolderCase& c = GetParam();
  if (c.compress && !fs::exists(k7za)) GTEST_SKIP() << "7za (p7zip-full) is not installed";
  const std::string current = dir_.file("current");
  const std::string other_path = dir_.file("other-path");
  fs::create_directories(current);
  std::optional<BindMount> bound;
  if (c.bind) {
    bound.emplace(current, other_path);
    if (!bound->mounted()) GTEST_SKIP() << "a folder cannot be bound here: " << bound->error();
  } else {
    fs::create_directory_symlink(current, other_path);
  }
  settings_.values[u"Journalix-BackupDir"] = W(other_path);
  settings_.values[u"Journalix-MaxCount"] = u"3";
  if (c.compress) Compress();
  const char* extension = c.compress ? ".zip" : ".db3";
  std::vector<std::string> settled = {"LdxLogCurrent.db3"};
  for (int n = 1; n <= 6; ++n) settled.push_back("LdxLog_000" + std::to_string(n) + extension);
  int written = 0;
  for (int run = 1; run <= 2; ++run) {
    auto log = Make(std::chrono::milliseconds(10));
    for (int i = 0; i < 10; ++i) Put(*log, R(++written), "d");
    if (run == 2) {
      EXPECT_TRUE(WaitFor([&] { return Names(current) == settled; }))
          << testing::PrintToString(Names(current));
    }
  }
  EXPECT_EQ(Names(current), settled);
  for (int n = 1; n <= 6; ++n) {
    EXPECT_EQ(RecordsOf(current + "/" + settled[static_cast<size_t>(n)]),
              R(3 * n - 2) + ":d|" + R(3 * n - 1) + ":d|" + R(3 * n) + ":d")
        << settled[static_cast<size_t>(n)];
  }
  EXPECT_EQ(Records(Current()), "r19:d|r20:d");
  EXPECT_EQ(ErrorLines(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ALogFolderNamedByAnotherPath,
                         ::testing::Values(SameFolderCase{"BindMount", true, false},
                                           SameFolderCase{"BindMountArchived", true, true},
                                           SameFolderCase{"Symlink", false, false},
                                           SameFolderCase{"SymlinkArchived", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The log folder through a FUSE view of itself (bindfs) as the backup
// folder: its device number is not the log folder's, so a rotation's rename
// into it fails as across disks and the file waits under its number, which
// the view shows with the same bytes. The view is told for the log folder
// by an entry made in one and seen in the other, whether it is there as the
// store loads or comes while the store runs: every file stays once, where
// it is, and is archived there. Before, the mover took the backup folder's
// file of its number for a copy, the very same file, and removed it: the
// records were lost without a line.
TEST_F(ArchiveTest, ALogFolderShownThroughAFuseViewKeepsEveryFileOnce) {
  const struct {
    const char* how;
    bool compress;
    bool while_running;  // the view mounted after the first run loaded
  } cases[] = {
      {"there at the load", false, false},
      {"there at the load, archived", true, false},
      {"mounted while the store runs", false, true},
      {"mounted while the store runs, archived", true, true},
  };
  constexpr int kPerRun = 150;
  constexpr int kPerFile = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    if (c.compress && !fs::exists(k7za)) GTEST_SKIP() << "7za (p7zip-full) is not installed";
    testing_support::TempDir dir;
    const std::string current = dir.file("Log");
    const std::string view = dir.file("bkmnt");
    fs::create_directories(current);
    fs::create_directories(view);
    settings_.values[u"Journalix-Dir"] = W(current);
    settings_.values[u"Journalix-BackupDir"] = W(view);
    settings_.values[u"Journalix-MaxCount"] = W(std::to_string(kPerFile));
    settings_.values[u"Journalix-CompressBackup"] = u"No";
    if (c.compress) Compress();
    std::optional<BindfsView> shown;
    if (!c.while_running) {
      shown.emplace(current, view);
      if (!shown->mounted()) GTEST_SKIP() << shown->error();
    }
    std::vector<std::string> settled = {"LdxLogCurrent.db3"};
    for (int n = 1; n <= 2 * kPerRun / kPerFile; ++n) {
      settled.push_back(korvex::Format("LdxLog_%04d.%s", n, c.compress ? "zip" : "db3"));
    }
    int written = 0;
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      auto log = Make(std::chrono::milliseconds(10));
      if (!shown) {
        shown.emplace(current, view);
        if (!shown->mounted()) GTEST_SKIP() << shown->error();
      }
      for (int i = 0; i < kPerRun; ++i) Put(*log, R(++written), "d");
      if (run == 2) {
        EXPECT_TRUE(WaitFor([&] { return Names(current) == settled; }))
            << testing::PrintToString(Names(current));
      }
    }
    EXPECT_EQ(Names(current), settled);
    EXPECT_EQ(Stored({current}), EachOnce(2 * kPerRun));
    EXPECT_EQ(ErrorLines(), "");
    EXPECT_TRUE(messenger_.notices().empty()) << platform::Utf16ToUtf8(messenger_.notices()[0]);
  }
}

// LdxLog_0001.db3, records m1 and m2, meeting another entry of its number.
struct MeetingCase {
  const char* name;
  bool waiting;  // the file waits in Log/; else it is in the backup folder
  // What the backup folder's LdxLog_0001.zip holds: nothing (no archive),
  // the file itself, or another file of its name (record o1).
  enum { kNoArchive, kTheFile, kAnother } archive;
  bool fifo_waiting;  // Log/LdxLog_0001.db3 is a FIFO
  // The archive's encryption switches, if any: 7za cannot test it without
  // its password.
  const char* encryption = "";
};

void PrintTo(const MeetingCase& c, std::ostream* os) { *os << c.name; }

class AFileMeetingAnEntryOfItsNumber : public ArchiveTest,
                                       public ::testing::WithParamInterface<MeetingCase> {};

// A name is a claim, the archive's listing the proof: a file beside an
// archive of its number goes only when the archive holds its very bytes;
// else the number is another file's, and the file takes the next free one,
// said in a warning, while the archive stays as it was. Trusting any whole
// archive of the number would delete a .db3 it does not hold (its records
// lost); distrusting the one that holds it would store a waiting file twice.
// A backup .db3 whose waiting name is a FIFO must not wait for it forever:
// it is archived. An encrypted archive, which 7za cannot test without its
// password, proves nothing: the file takes the next number as beside
// another file's archive, and the archive is said once as one that may be
// removed; before, the file waited beside it for good, tested every retry.
// The backup folder is on another disk, so a waiting file's move crosses
// mounts.
TEST_P(AFileMeetingAnEntryOfItsNumber, IsDroppedOnlyWhenAnArchiveHoldsItElseRenumbered) {
  const MeetingCase& c = GetParam();
  if (!fs::exists(k7za)) GTEST_SKIP() << "7za (p7zip-full) is not installed";
  const std::string backup = dir_.file("backup-disk");
  testing_support::TmpfsMount disk(backup, "16m");
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.error();
  const std::string current = dir_.file("current");
  const std::string scratch = dir_.file("scratch");
  fs::create_directories(current);
  fs::create_directories(scratch);
  const std::string name = "LdxLog_0001.db3";
  if (c.archive != MeetingCase::kNoArchive) {
    LogFileOf(scratch + "/" + name, c.archive == MeetingCase::kTheFile
                                        ? std::vector<std::string>{"m1", "m2"}
                                        : std::vector<std::string>{"o1"});
    ASSERT_TRUE(ArchiveWith7za(scratch, "LdxLog_0001.zip", name, c.encryption));
    fs::copy_file(scratch + "/LdxLog_0001.zip", backup + "/LdxLog_0001.zip");
    fs::remove(scratch + "/" + name);
  }
  const std::string archive_before = Content(backup + "/LdxLog_0001.zip");
  // Made again from the same records: the same bytes where the archive is
  // of the file.
  LogFileOf((c.waiting ? current : backup) + "/" + name, {"m1", "m2"});
  if (c.fifo_waiting) {
    ASSERT_EQ(mkfifo((current + "/" + name).c_str(), 0600), 0);
  }
  settings_.values[u"Journalix-BackupDir"] = W(backup);
  Compress();

  const bool renumbered = c.archive == MeetingCase::kAnother;
  const std::vector<std::string> settled =
      renumbered ? std::vector<std::string>{"LdxLog_0001.zip", "LdxLog_0002.zip"}
                 : std::vector<std::string>{"LdxLog_0001.zip"};
  auto nothing_waits = [&] {
    for (const auto& entry : fs::directory_iterator(current)) {
      if (entry.is_regular_file() && entry.path().filename() != "LdxLogCurrent.db3") return false;
    }
    return true;
  };
  {
    auto log = Make(std::chrono::milliseconds(10));
    EXPECT_TRUE(WaitFor([&] { return Names(backup) == settled && nothing_waits(); }))
        << testing::PrintToString(Names(backup)) << testing::PrintToString(Names(current));
  }
  EXPECT_EQ(Names(backup), settled);
  EXPECT_TRUE(nothing_waits()) << testing::PrintToString(Names(current));
  std::map<std::string, int> stored = {{"m1", 1}, {"m2", 1}};
  if (renumbered) stored["o1"] = 1;
  EXPECT_EQ(Stored({backup, current}), stored);
  EXPECT_EQ(RecordsOf(backup + (renumbered ? "/LdxLog_0002.zip" : "/LdxLog_0001.zip")),
            "m1:NULL|m2:NULL");
  if (c.archive != MeetingCase::kNoArchive) {
    EXPECT_EQ(Content(backup + "/LdxLog_0001.zip"), archive_before);
  }
  EXPECT_EQ(Notices("new number"), renumbered ? 1 : 0);
  EXPECT_EQ(Notices("LdxLog_0001.db3 → LdxLog_0002.db3"), renumbered ? 1 : 0);
  // 7za asks for the password on /dev/null, and gives up with 255: the
  // line says it asked, not the "Break signaled" it said last.
  const bool encrypted = *c.encryption != '\0';
  EXPECT_EQ(Notices("the archive " + backup +
                    "/LdxLog_0001.zip cannot be tested (the archiver exited with 255; it asked "
                    "for a password: the archive may be encrypted)"),
            encrypted ? 1 : 0)
      << testing::PrintToString(messenger_.notices());
  EXPECT_EQ(Notices("cannot be tested"), encrypted ? 1 : 0);
  if (!c.fifo_waiting) {
    EXPECT_EQ(ErrorLines(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AFileMeetingAnEntryOfItsNumber,
    ::testing::Values(MeetingCase{"BackupFileInTheArchive", false, MeetingCase::kTheFile, false},
                      MeetingCase{"BackupFileNotInTheArchive", false, MeetingCase::kAnother, false},
                      MeetingCase{"WaitingFileInTheArchive", true, MeetingCase::kTheFile, false},
                      MeetingCase{"WaitingFileNotInTheArchive", true, MeetingCase::kAnother, false},
                      MeetingCase{"BackupFileWhoseWaitingNameIsAFifo", false,
                                  MeetingCase::kNoArchive, true},
                      MeetingCase{"BackupFileBesideAZipCryptoArchive", false, MeetingCase::kAnother,
                                  false, "-pSECRET"},
                      MeetingCase{"BackupFileBesideAnAesArchive", false, MeetingCase::kAnother,
                                  false, "-mem=AES256 -pSECRET"},
                      MeetingCase{"WaitingFileBesideAZipCryptoArchive", true, MeetingCase::kAnother,
                                  false, "-pSECRET"},
                      MeetingCase{"WaitingFileBesideAnAesArchive", true, MeetingCase::kAnother,
                                  false, "-mem=AES256 -pSECRET"}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the shared backup folder is.
struct SharedDiskCase {
  const char* name;
  bool slow;  // a slow disk; else a tmpfs
};

void PrintTo(const SharedDiskCase& c, std::ostream* os) { *os << c.name; }

class TwoHostsSharingABackupFolder : public ArchiveTest,
                                     public ::testing::WithParamInterface<SharedDiskCase> {};

// Two hosts, each with its own log folder, number their files in one backup
// folder on another disk: both give the same numbers while they rotate at
// once, and a number the other host took first must cost neither host a
// record. Every record of each is stored once, in the archives (or a .db3
// not yet archived) and the current files.
TEST_P(TwoHostsSharingABackupFolder, StoreEveryRecordOfEachOnce) {
  if (!fs::exists(k7za)) GTEST_SKIP() << "7za (p7zip-full) is not installed";
  std::optional<testing_support::TmpfsMount> tmpfs;
  std::optional<testing_support::SlowDisk> slow;
  std::string root = dir_.file("shared-disk");
  if (GetParam().slow) {
    slow.emplace(dir_.file("slow"), "64M", 2000000);
    if (!slow->mounted()) GTEST_SKIP() << slow->error();
    root = slow->root();
  } else {
    tmpfs.emplace(root, "64m");
    if (!tmpfs->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << tmpfs->error();
  }
  const std::string backup = root + "/shared";
  settings_.values[u"Journalix-BackupDir"] = W(backup);
  settings_.values[u"Journalix-MaxCount"] = u"10";
  Compress();
  constexpr int kRecords = 300;
  const std::vector<std::string> hosts = {"a", "b"};
  std::vector<std::unique_ptr<LdxLog>> logs;
  for (const std::string& host : hosts) {
    settings_.values[u"Journalix-Dir"] = W(dir_.file("log-" + host));
    logs.push_back(Make(std::chrono::milliseconds(10)));
  }
  std::vector<std::thread> writers;
  for (size_t h = 0; h < hosts.size(); ++h) {
    writers.emplace_back([&, h] {
      for (int i = 1; i <= kRecords; ++i) {
        Put(*logs[h], std::string(hosts[h]).append(std::to_string(i)), "d");
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  // Every file rotated (each host's records fill kRecords / 10 files) is
  // moved and archived before the stop.
  auto archives = [&] {
    const std::vector<std::string> names = Names(backup);
    return std::count_if(names.begin(), names.end(), [](const std::string& name) {
      return name.rfind("LdxLog_", 0) == 0 && fs::path(name).extension() == ".zip";
    });
  };
  auto settled = [&] {
    for (const std::string& host : hosts) {
      if (Names(dir_.file("log-" + host)) != std::vector<std::string>{"LdxLogCurrent.db3"}) {
        return false;
      }
    }
    return Names(backup).size() == 2 * kRecords / 10 && archives() == 2 * kRecords / 10;
  };
  // The archiver runs at a lower priority: on a busy machine it may take
  // longer than a minute in all, so the wait goes on while archives come.
  for (auto made = archives(); !settled();) {
    if (!WaitFor([&] { return settled() || archives() > made; })) break;
    made = archives();
  }
  EXPECT_TRUE(settled()) << testing::PrintToString(Names(backup));
  logs.clear();

  std::map<std::string, int> each_once;
  for (const std::string& host : hosts) {
    for (int i = 1; i <= kRecords; ++i) each_once[std::string(host).append(std::to_string(i))] = 1;
  }
  EXPECT_EQ(Stored({backup, dir_.file("log-a"), dir_.file("log-b")}), each_once);
  EXPECT_EQ(ErrorLines(), "");
}

INSTANTIATE_TEST_SUITE_P(Disks, TwoHostsSharingABackupFolder,
                         ::testing::Values(SharedDiskCase{"Tmpfs", false},
                                           SharedDiskCase{"SlowDisk", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace journalix
