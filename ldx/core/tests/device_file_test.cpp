/*
 * Tests SaveDeviceFile and the file-name check it relies on. SaveDeviceFile picks a free name in a
 * folder, creating the folder if needed, and asks a callback for the bytes once the name is
 * chosen. It reports ok, the final path or an error. The helpers read back contents, permission
 * bits and folder entries so the tests can check names, modes and leftovers.
 */
#include "ldx/core/device_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "testing/temp_dir.h"

namespace korvex {
namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

unsigned Mode(const std::string& path) {
  // lstat reports a link itself, not its target.
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// The names in `folder`, hidden ones included.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(IsPlainFileName, RefusesWhatCouldLeaveOrHideInTheFolder) {
  // Refused: empty and dot names, hidden names, both path separators, a drive-style colon,
  // wildcard and shell-reserved characters, and control bytes including DEL.
  for (const char* name : {"", ".", "..", ".hidden.qsz", "../x", "a/b", "a\\b", "c:x", "a*b", "a?b",
                           "a\"b", "a<b", "a>b", "a|b", "tab\there", "del\x7f"}) {
    EXPECT_FALSE(IsPlainFileName(name)) << name;
  }
  // Non-ASCII letters, several dots and a trailing dot all pass.
  for (const char* name : {"Room 1 (1A2B3C4D)-20211126152530.qsz", "a.b.c", "x.", "Raum_ü"}) {
    EXPECT_TRUE(IsPlainFileName(name)) << name;
  }
}

TEST(SaveDeviceFile, ATakenNameGetsTheSerialThenACounterAndNothingIsReplaced) {
  testing_support::TempDir dir;
  const std::string folder = dir.file("Rec/sub");
  auto save = [&](const std::string& name, uint32_t serial, const std::string& text) {
    // The callback gets the chosen name, and the test writes it into the content to check that
    // each file got its own.
    const DeviceFileResult r = SaveDeviceFile(folder, name, serial, [&](const std::string& got) {
      return Bytes(got + ":" + text);  // documents carry the name they got
    });
    EXPECT_TRUE(r.ok) << r.error;
    return r.path;
  };
  // The serial is unused here because the name is still free.
  EXPECT_EQ(save("data.qsz", 0x1A2B3C4D, "one"), folder + "/data.qsz");
  // A taken name gets the serial as eight upper-case hex digits before the extension: 0x0000BEEF
  // gives data_0000BEEF.qsz.
  EXPECT_EQ(save("data.qsz", 0x0000BEEF, "two"), folder + "/data_0000BEEF.qsz");
  // When that name is taken too, a counter starting at 2 follows the serial.
  EXPECT_EQ(save("data.qsz", 0x0000BEEF, "three"), folder + "/data_0000BEEF_2.qsz");
  // A name without an extension gets its suffix at the end.
  EXPECT_EQ(save("noext", 0x0000BEEF, "four"), folder + "/noext");
  EXPECT_EQ(save("noext", 0x0000BEEF, "five"), folder + "/noext_0000BEEF");

  EXPECT_EQ(Read(folder + "/data.qsz"), "data.qsz:one");
  EXPECT_EQ(Read(folder + "/data_0000BEEF.qsz"), "data_0000BEEF.qsz:two");
  EXPECT_EQ(Read(folder + "/data_0000BEEF_2.qsz"), "data_0000BEEF_2.qsz:three");
  EXPECT_EQ(Names(folder),
            (std::set<std::string>{"data.qsz", "data_0000BEEF.qsz", "data_0000BEEF_2.qsz", "noext",
                                   "noext_0000BEEF"}));  // no temporary left
  // Saved files are owner read-write only. Both the target folder and its parent, created on the
  // way, are owner-only.
  for (const std::string& name : Names(folder)) EXPECT_EQ(Mode(folder + "/" + name), 0600u);
  EXPECT_EQ(Mode(dir.file("Rec")), 0700u);
  EXPECT_EQ(Mode(folder), 0700u);
}

TEST(SaveDeviceFile, ALinkAtTheNameCountsAsTakenAndIsNotFollowed) {
  testing_support::TempDir dir;
  std::ofstream(dir.file("outside")) << "keep";
  std::filesystem::create_directory(dir.file("Rec"));
  // A link sits at the wanted name and points outside Rec.
  ASSERT_EQ(symlink(dir.file("outside").c_str(), dir.file("Rec/a.qsz").c_str()), 0);
  const DeviceFileResult r =
      SaveDeviceFile(dir.file("Rec"), "a.qsz", 7, [](const std::string&) { return Bytes("x"); });
  ASSERT_TRUE(r.ok);
  // The link counts as taken, so serial 7 goes into the name, and the link's target keeps its
  // content.
  EXPECT_EQ(r.path, dir.file("Rec/a_00000007.qsz"));
  EXPECT_EQ(Read(dir.file("outside")), "keep");
}

TEST(SaveDeviceFile, ConcurrentSavesOfOneNameEachKeepTheirFile) {
  testing_support::TempDir dir;
  const std::string folder = dir.file("Rec");
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const DeviceFileResult r = SaveDeviceFile(
          folder, "same.qsz", 1, [i](const std::string&) { return Bytes(std::to_string(i)); });
      EXPECT_TRUE(r.ok) << r.error;
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::string> contents;
  for (const std::string& name : Names(folder)) contents.insert(Read(folder + "/" + name));
  // Eight files with eight different contents mean no save replaced another's file, although all
  // asked for one name and one serial.
  EXPECT_EQ(Names(folder).size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(contents.size(), static_cast<size_t>(kThreads));
}

TEST(SaveDeviceFile, RefusesANameThatIsNotPlain) {
  testing_support::TempDir dir;
  for (const char* name : {".x.qsz", "../x.qsz", ""}) {
    const DeviceFileResult r =
        SaveDeviceFile(dir.file("Rec"), name, 1, [](const std::string&) { return Bytes("x"); });
    EXPECT_FALSE(r.ok) << name;
  }
  // The "../x.qsz" attempt wrote nothing in Rec's parent folder.
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.qsz")));
}

}  // namespace
}  // namespace korvex
