/*
 * Checks the manager's first-run setup. LayOutDataFolder must create the working folders, copy the
 * program's default plug-in and manager settings into the data folder once, and restrict their
 * permissions. ChooseFields must pick the address, port, automatic start and list state from the
 * adapters and any saved record, reporting problems as message ids through ManagerEvents.
 * ListAdapters must put the loopback adapter last.
 */
#include "HttpLodesMng/core/initialisation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "HttpLodesMng/core/manager_folders.h"
#include "ldx/core/key_value_file.h"
#include "testing/temp_dir.h"

namespace lodesmng {
namespace {

namespace fs = std::filesystem;

// Keeps every message id and text in arrival order, so a case can compare the exact sequence of
// warnings.
class RecordingEvents : public ManagerEvents {
 public:
  void ShowMessage(int id, const std::string& text) override {
    ids.push_back(id);
    texts.push_back(text);
  }
  void Activated() override {}
  std::vector<int> ids;
  std::vector<std::string> texts;
};

TEST(InitialisationTest, LaysOutTheDataFolderAndCopiesTheDefaultsOnlyOnce) {
  testing_support::TempHome home;
  const fs::path program = home.path() / "program";
  fs::create_directories(program / "plugin");
  std::ofstream(program / "plugin" / "PluginSettings.txt") << "Plugin-Timeout=30\n";
  std::ofstream(program / "Manager_Settings_Default.dat") << "scrambled";
  const std::string data = DataFolder();

  LayOutDataFolder(data, program.string());
  for (const char* folder : {"mltmp", "Database/Backup", "Log"}) {
    EXPECT_TRUE(fs::is_directory(data + "/" + folder)) << folder;
  }
  // mltmp must be private to the owner (rwx for owner only). The copied settings file must be
  // owner read/write only.
  EXPECT_EQ(fs::status(data + "/mltmp").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(ldx::ReadWholeFile(data + "/PluginSettings.txt", nullptr), "Plugin-Timeout=30\n");
  EXPECT_EQ(ldx::ReadWholeFile(data + "/Manager_Settings.dat", nullptr), "scrambled");
  EXPECT_EQ(fs::status(data + "/Manager_Settings.dat").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A second layout must leave an existing copy untouched, so the user's edits survive.
  std::ofstream(data + "/PluginSettings.txt") << "edited\n";
  LayOutDataFolder(data, program.string());
  EXPECT_EQ(ldx::ReadWholeFile(data + "/PluginSettings.txt", nullptr), "edited\n");
}

TEST(InitialisationTest, AddressChoiceAndTheAutomaticStart) {
  testing_support::TempHome home;
  ManagerTexts texts;
  const std::vector<Adapter> lan = {{"192.168.0.10", "255.255.255.0"}, {"127.0.0.1", "255.0.0.0"}};
  const std::vector<Adapter> unplugged = {{"0.0.0.0", "0.0.0.0"}};
  struct Case {
    const char* name;
    std::vector<Adapter> adapters;
    std::optional<std::string> saved;  // the record's address; none: no record
    std::string address;
    bool auto_start;
    std::vector<int> messages;
  } cases[] = {
      {"first start", lan, std::nullopt, "192.168.0.10", false, {}},
      {"saved address present", lan, "127.0.0.1", "127.0.0.1", true, {}},
      {"saved address gone", lan, "10.1.1.1", "192.168.0.10", false, {2143}},
      {"no adapters", {}, "10.1.1.1", "10.1.1.1", false, {2144}},
      {"only an unplugged adapter", unplugged, "10.1.1.1", "10.1.1.1", false, {2145}},
      {"first start, unplugged", unplugged, std::nullopt, "", false, {2145}},
  };
  // Each case wipes the data folder so no record from an earlier case leaks in.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(DataFolder());
    fs::create_directories(DataFolder());
    RecordingEvents events;
    ServerSettings settings(DataFolder(), &texts, &events);
    // A saved case writes both the record and the HTTP server settings. The fresh ServerSettings
    // below then reads them from disk, as a restart would.
    if (c.saved) {
      settings.mutable_record().address = *c.saved;
      settings.mutable_record().port = 8080;
      std::ofstream(settings.PluginSettingsPath()) << "";
      ASSERT_EQ(settings.WriteHttpSrvSettings(*c.saved, "8080"), 0);
    }
    ServerSettings fresh(DataFolder(), &texts, &events);
    const FieldChoice choice = ChooseFields(c.adapters, &fresh, texts, events);
    EXPECT_EQ(choice.address, c.address);
    EXPECT_EQ(choice.auto_start, c.auto_start);
    EXPECT_EQ(events.ids, c.messages);
    // The port comes from the record when there is one, otherwise the default "80". The adapter
    // list is enabled unless exactly one adapter exists.
    EXPECT_EQ(choice.port, c.saved ? "8080" : "80");
    EXPECT_EQ(choice.list_enabled, c.adapters.size() != 1);
    // Message 2143, saved address gone, must quote the missing address in parentheses.
    if (c.messages == std::vector<int>{2143}) {
      EXPECT_NE(events.texts[0].find("(10.1.1.1)"), std::string::npos) << events.texts[0];
    }
    // Without a record the defaults apply: the standard data folder and save_records -1.
    if (!c.saved) {
      EXPECT_EQ(fresh.record().folder, GetDataFolder("Korvex Corp", ""));
      EXPECT_EQ(fresh.record().save_records, -1);
    }
  }
}

// Runs on the real machine, which always has a loopback adapter, so the list cannot be empty.
TEST(InitialisationTest, AdaptersEndWithTheLoopback) {
  const std::vector<Adapter> adapters = ListAdapters();
  ASSERT_FALSE(adapters.empty());
  EXPECT_EQ(adapters.back().address.substr(0, 4), "127.");
  EXPECT_EQ(adapters.back().mask, "255.0.0.0");
}

}  // namespace
}  // namespace lodesmng
