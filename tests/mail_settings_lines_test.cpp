// What the host's start lines say about the warning-mail settings file the
// two device plug-ins read at load: the file by its path and, when it is
// missing, what makes it, beside the codes that name only its setting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ldx/core/host_paths.h"
#include "testing/temp_dir.h"
#include "tests/server_process.h"

namespace system_test {
namespace {

namespace fs = std::filesystem;

TEST(MailSettingsLinesTest, TheFileIsNamedByItsPathBesideTheCodes) {
  testing_support::TempHome home;
  const fs::path data = ldx::DefaultDataFolder();
  const fs::path file = data / "Manager_Settings.dat";
  fs::create_directories(data);
  fs::copy_file(fs::path(LODESTAR_SOURCE_DIR) / "data" / "PluginSettings.txt",
                data / "PluginSettings.txt");
  // Starts with ": " so that each case can put a plug-in's "ERROR <name>" in front of it, giving
  // one expected line per plug-in.
  const std::string missing =
      ": the warning-mail settings file " + file.string() +
      " is missing: scripts/run-server.sh writes the default one, and so does the manager's "
      "first start (or copy Manager_Settings_Default.dat from beside the programs there, mode "
      "0600)\n";
  // Stops at "(error " so that the error number which follows is not pinned.
  const std::string unreadable =
      ": the warning-mail settings file " + file.string() + " cannot be read (error ";
  // The catalogue's words for the codes stay as they are.
  const std::vector<std::string> codes = {
      "ERROR LdxKestrel reported load error 500009: the warning-mail settings "
      "(Plugin-NotificationSettings) cannot be read;",
      "ERROR Switchyard error code=5002(100006): LdxFinchw.so failed to start: "
      "LdxFinchw-C5MailPcTimeInfo is not Yes/No, or the warning-mail settings "
      "(Plugin-NotificationSettings) cannot be read\n"};
  // Each case sets `content` in one of three ways: null removes the file, "" copies the installed
  // default file, and any other text is written as the file. Every string in `lines` must appear
  // in the host's stderr, and no string in `absent` may.
  const struct {
    const char* name;
    const char* content;  // null: no file
    std::vector<std::string> lines;
    std::vector<std::string> absent;
  } cases[] = {
      {"missing", nullptr, {"ERROR LdxKestrel" + missing, "ERROR LdxFinchw" + missing}, {}},
      {"not a settings file",
       "these bytes were never settings",
       {"ERROR LdxKestrel" + unreadable, "ERROR LdxFinchw" + unreadable},
       {"Manager_Settings.dat is missing"}},
      {"the default file", "", {}, {"warning-mail settings", "error code="}},
  };
  // Before each case, the mail file and the port file from the previous run are removed, so one
  // case's leftovers cannot reach the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    fs::remove(home.path() / "port");
    std::vector<std::string> lines = c.lines;
    if (c.content != nullptr && *c.content == '\0') {
      fs::copy_file(fs::path(BinDir()) / "Manager_Settings_Default.dat", file);
    } else if (c.content != nullptr) {
      std::ofstream(file) << c.content;
    }
    // The catalogue codes are expected only with the error lines. The default-file case expects no
    // lines, and it forbids "error code=".
    if (!lines.empty()) lines.insert(lines.end(), codes.begin(), codes.end());
    ServerProcess server(home.path().string(), {"--data-dir", data.string()});
    // Terminate must return 0 in all three cases, so a missing or unreadable mail file must not
    // stop the host.
    EXPECT_EQ(server.Terminate(), 0);
    const std::string log = server.Stderr();
    // Each line is searched anywhere in stderr, so the order of the lines is not checked.
    for (const std::string& line : lines) {
      EXPECT_NE(log.find(line), std::string::npos) << line << " not in:\n" << log;
    }
    for (const std::string& text : c.absent) {
      EXPECT_EQ(log.find(text), std::string::npos) << text << " in:\n" << log;
    }
  }
}

}  // namespace
}  // namespace system_test
