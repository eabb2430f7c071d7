/*
 * Tests the manager's core helpers: splitting plugin lists into unique non-empty lines, building
 * About texts, loading the message table with an optional replacement file, finding the data
 * folder, and reading and writing numeric settings in key=value files kept beside the host's. The
 * tests that touch files work in a temporary directory or home.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "HttpLodesMng/core/about.h"
#include "HttpLodesMng/core/manager_folders.h"
#include "HttpLodesMng/core/manager_texts.h"
#include "ldx/core/host_paths.h"
#include "ldx/core/key_value_file.h"
#include "testing/temp_dir.h"

namespace lodesmng {
namespace {

TEST(AboutTest, SplitLinesDropsEmptyAndRepeatedPieces) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"A.so Ver.1\r\nB.so Ver.2", "A.so Ver.1\r\nB.so Ver.2\r\n"},
      {"\r\nA\n\nB\rA\r\nA \r\n", "A\r\nB\r\nA \r\n"},
  };
  // Both \r and \n split pieces; empty and repeated pieces are dropped, but "A " stays because its
  // trailing space makes it differ from "A". Each kept piece ends with "\r\n".
  for (const auto& [list, shown] : cases) EXPECT_EQ(SplitLines(list), shown) << list;
}

TEST(AboutTest, TextsShowDashesForWhatIsMissingAndEachPluginOnce) {
  const ManagerTexts texts;
  // The empty server version becomes "----", and the duplicated "A.so" is listed once.
  const AboutTexts shown = MakeAboutTexts(texts, "2.22", "", "Ver.1.30", "A.so\r\nA.so\r\nB.so");
  EXPECT_EQ(shown.title, "Korvex Lodestar Ver.2.22");
  EXPECT_EQ(shown.server, "Lodestar ----");
  EXPECT_EQ(shown.log_monitor, "ログモニタ Ver.1.30");
  EXPECT_EQ(ListLines(shown.plugins), (std::vector<std::string>{"A.so", "B.so"}));
  EXPECT_EQ(MakeAboutTexts(texts, "", "x", "y", "").title, "Korvex Lodestar Ver.----");
  EXPECT_TRUE(ListLines("").empty());
}

TEST(ManagerTextsTest, BuiltInTableAndAReplacementThatNeverMovesFoldersOrLock) {
  testing_support::TempDir dir;
  ManagerTexts built_in = ManagerTexts::Load(dir.path().string());  // no replacement there
  EXPECT_EQ(built_in.Text(kStrCaption), "Korvex Lodestar 管理画面");
  EXPECT_EQ(built_in.Format(kStrUpdaterFailed, -10),
            "データベースの確認に失敗しました(-10)。\nKorvex "
            "Lodestarの再インストールを行っても改善されない場合は、弊社営業部までご連絡ください。");
  EXPECT_EQ(built_in.Text(1), "");

  // The file names 900, 901 and 1011, but the checks below show those keys keep their built-in
  // texts; only the other keys are replaced.
  std::ofstream(dir.file(kResourceFileName))
      << "1000=Lodestar Manager\n2150=Database check failed (%s)\n900=Elsewhere\n"
         "1011=OtherLock\n";
  ManagerTexts replaced = ManagerTexts::Load(dir.path().string());
  EXPECT_EQ(replaced.Text(kStrCaption), "Lodestar Manager");
  EXPECT_EQ(replaced.Text(kStrPortInvalid), "");           // replaced whole, not merged
  EXPECT_EQ(replaced.Format(kStrUpdaterFailed, -10), "");  // "%s" for a number: nothing read
  EXPECT_EQ(replaced.Text(900), "Korvex Corp");
  EXPECT_EQ(replaced.Text(901), "Korvex Corporation");
  EXPECT_EQ(replaced.Text(1011), "HttpLodesMng_InitInstance");
}

TEST(ManagerFoldersTest, DataFolderUnderDocumentsElseTheProgramFolder) {
  testing_support::TempHome home;
  const std::string documents = (home.path() / "Docs").string();
  // The documents folder does not exist yet in the fresh home, so DataFolder must create it.
  setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
  EXPECT_EQ(DataFolder(), documents + "/Korvex Corp/HttpLodesSys");
  EXPECT_TRUE(std::filesystem::is_directory(documents));  // made when missing
  EXPECT_EQ(GetDataFolder("Korvex Corp", ""), documents + "/Korvex Corp");

  // With neither variable set there is no documents folder, so the data folder falls back to the
  // program folder.
  unsetenv("XDG_DOCUMENTS_DIR");
  unsetenv("HOME");
  EXPECT_EQ(DataFolder(), ProgramFolder());
  EXPECT_FALSE(ProgramFolder().empty());
}

TEST(ManagerFoldersTest, RegistryValuesBesideTheHostsAndDefaults) {
  testing_support::TempHome home;
  // No settings file exists yet, so the default comes back.
  EXPECT_EQ(GetRegistryDword("HttpLodesMng", "sleep", 1), 1u);
  ASSERT_TRUE(SetRegistryDword("HttpLodesMng", "sleep", 0));
  // The largest 32-bit value must round-trip unchanged.
  ASSERT_TRUE(SetRegistryDword("HttpLodes", "debug", 4294967295u));
  EXPECT_EQ(GetRegistryDword("HttpLodesMng", "sleep", 1), 0u);
  EXPECT_EQ(GetRegistryDword("HttpLodes", "debug", 0), 4294967295u);
  const std::string mng = ldx::RegistryFilePath("HttpLodesMng");
  EXPECT_EQ(std::filesystem::path(mng).parent_path(),
            std::filesystem::path(ldx::RegistryFilePath()).parent_path());
  EXPECT_EQ(std::filesystem::status(mng).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A value that is not a number reads as the default, 7. A later write rewrites its own key in
  // place and keeps the other line after it.
  std::ofstream(mng, std::ios::app) << "EnableWarnMail=yes\n";
  EXPECT_EQ(GetRegistryDword("HttpLodesMng", "EnableWarnMail", 7), 7u);
  ASSERT_TRUE(SetRegistryDword("HttpLodesMng", "sleep", 1));
  EXPECT_EQ(ldx::ReadWholeFile(mng, nullptr), "sleep=1\nEnableWarnMail=yes\n");
}

}  // namespace
}  // namespace lodesmng
