// The README's examples against the real host, as a newcomer runs them: a
// data folder laid out as the run command lays it out (the default settings
// of data/, the default warning-mail settings, a database made by the
// updater), the host with every plug-in of the build, and each "$ " command
// of the README run by bash from the source folder with only its port
// changed. Each must print the reply the README shows under it, where "…"
// stands for any text. So the README cannot drift from what the server does.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ldx/core/host_paths.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "tests/data_folder_layout.h"
#include "tests/server_process.h"

namespace system_test {
namespace {

namespace fs = std::filesystem;

struct Example {
  int line = 0;  // of the command in the README
  std::string command;
  std::string reply;  // its lines joined by "\n"
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The examples of the README's section "Talking to the server": a line
// indented by four spaces or more holding
// "$ command" (continued on the next line while it ends in a backslash),
// then the lines of its reply, indented as far, up to the next command or a
// blank or less indented line.
std::vector<Example> ReadmeExamples() {
  std::istringstream readme(ReadFile(fs::path(LODESTAR_SOURCE_DIR) / "README.md"));
  std::vector<Example> examples;
  std::string line;
  int number = 0;
  bool in_section = false;
  size_t indent = 0;  // of the current example's command; 0: none
  while (std::getline(readme, line)) {
    ++number;
    if (line.starts_with("## ")) in_section = line == "## Talking to the server";
    if (!in_section) continue;
    const size_t text = line.find_first_not_of(' ');
    if (text == std::string::npos || text < 4 || (indent != 0 && text < indent)) {
      indent = 0;
      continue;
    }
    if (line.compare(text, 2, "$ ") == 0) {
      Example example;
      example.line = number;
      example.command = line.substr(text + 2);
      while (example.command.ends_with("\\") && std::getline(readme, line)) {
        ++number;
        example.command += "\n" + line;
      }
      examples.push_back(example);
      indent = text;
    } else if (indent != 0) {
      std::string& reply = examples.back().reply;
      reply += (reply.empty() ? "" : "\n") + line.substr(indent);
    }
  }
  return examples;
}

// `text` matches `pattern`, in which "…" stands for any run of characters.
bool Matches(std::string_view text, std::string_view pattern) {
  constexpr std::string_view kAny = "…";
  const size_t any = pattern.find(kAny);
  if (any == std::string_view::npos) return text == pattern;
  if (!text.starts_with(pattern.substr(0, any))) return false;
  const std::string_view rest = pattern.substr(any + kAny.size());
  for (size_t from = any; from <= text.size(); ++from) {
    if (Matches(text.substr(from), rest)) return true;
  }
  return false;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The lines of the first block indented by four spaces that follows the
// README's first line holding `marker`, without their indent.
std::vector<std::string> ReadmeBlockAfter(const std::string& marker) {
  std::istringstream readme(ReadFile(fs::path(LODESTAR_SOURCE_DIR) / "README.md"));
  std::vector<std::string> block;
  bool found = false;
  for (std::string line; std::getline(readme, line);) {
    if (!found) {
      found = line.find(marker) != std::string::npos;
    } else if (line.starts_with("    ")) {
      block.push_back(line.substr(4));
    } else if (!block.empty()) {
      break;
    }
  }
  return block;
}

// The host's lines of `level` in `log`, without their time stamp.
std::vector<std::string> LinesOf(const std::string& log, const std::string& level) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(" " + level + " ");
    // "YYYY-MM-DD hh:mm:ss LEVEL text"
    if (at == 19) lines.push_back(line.substr(at + 1));
  }
  return lines;
}

class ReadmeExamplesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data folder as the run command lays it out, in a documents folder
    // of its own: the examples must find it there, not in ~/Documents.
    ASSERT_EQ(setenv("XDG_DOCUMENTS_DIR", (home_.path() / "My Documents").c_str(), 1), 0);
    data_ = ldx::DefaultDataFolder();
    LayOutDataFolder(data_);
    testing_support::ChildProcess updater(BinDir() + "/UpdateLdDb", {}, home_.path().string(),
                                          "updater");
    ASSERT_EQ(updater.Wait(120000), 0) << updater.Stderr();
  }

  testing_support::TempHome home_;
  fs::path data_;
};

TEST_F(ReadmeExamplesTest, EveryExampleGivesTheReplyTheReadmeShows) {
  const std::vector<Example> examples = ReadmeExamples();
  ASSERT_GE(examples.size(), 10u) << "the README's examples were not found";

  ServerProcess server(home_.path().string(), {});
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  int run = 0;
  for (const Example& example : examples) {
    SCOPED_TRACE("README.md:" + std::to_string(example.line) + ": " + example.command);
    const std::string script = "export no_proxy='*' NO_PROXY='*'\ncd '" LODESTAR_SOURCE_DIR "'\n" +
                               Replace(example.command, "127.0.0.1:8080", address);
    testing_support::ChildProcess shell("/bin/bash", {"-c", script}, home_.path().string(),
                                        "example" + std::to_string(++run));
    ASSERT_EQ(shell.Wait(60000), 0) << shell.Stderr();
    // The network loggers' replies end their lines in CR LF.
    std::string reply = Replace(shell.Stdout(), "\r\n", "\n");
    while (reply.ends_with("\n")) reply.pop_back();
    EXPECT_TRUE(Matches(reply, example.reply)) << "printed:\n"
                                               << reply << "\nthe README shows:\n"
                                               << example.reply;
  }

  EXPECT_EQ(server.Terminate(), 0);
  const std::string log = server.Stderr();
  // What the host says at start: where its files are and what it loaded.
  for (const std::string& line :
       {"INFO data folder " + data_.string() + "\n",
        "INFO database " + (data_ / "Database" / "Lodestar.db3").string() + "\n",
        std::string("INFO plug-in Journalix.so Ver.1.30\n"),
        std::string("INFO plug-in Switchyard.so Ver.1.30\n"),
        std::string("INFO plug-in LdxFinchw.so Ver.1.30\n"),
        std::string("INFO plug-in LdxComApi.so Ver.1.30\n"),
        std::string("INFO plug-in LdxKestrel.so Ver.1.30\n")}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\nnot in:\n" << log;
  }
  // A network logger's upload leaves its line as a base unit's does.
  EXPECT_NE(log.find("INFO [serial=50180001 name=Logger A from=127.0.0.1] Settings received from "
                     "network logger\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("INFO [serial=50180001 name=Logger A from=127.0.0.1] Recorded data received "
                     "from network logger\n"),
            std::string::npos)
      << log;
}

// The start lines the set-up section shows are every line the host prints
// at that level: with a bad key as the run command starts it (an empty
// route file beside the router), and without a settings file.
TEST_F(ReadmeExamplesTest, TheSetUpSectionShowsEveryErrorLineOfItsStarts) {
  const fs::path settings = data_ / "PluginSettings.txt";
  std::string sixty;
  {
    std::ifstream in(settings);
    for (std::string line; std::getline(in, line);) {
      sixty += (line.starts_with("Plugin-Timeout=") ? "Plugin-Timeout=sixty" : line) + "\n";
    }
  }
  std::ofstream(settings, std::ios::trunc) << sixty;
  ASSERT_EQ(setenv("LODESTAR_PROGRAMS", BinDir().c_str(), 1), 0);
  testing_support::ChildProcess run(
      "/bin/bash",
      {(fs::path(LODESTAR_SOURCE_DIR) / "scripts" / "run-server.sh").string(), "--listen",
       "127.0.0.1:0"},
      home_.path().string(), "run");
  unsetenv("LODESTAR_PROGRAMS");
  bool listens = false;
  for (int second = 0; second < 300 && !listens && !run.Wait(0); ++second) {
    listens = run.WaitForStdout("listens on", 1000);
  }
  ASSERT_TRUE(listens) << run.Stdout() << run.Stderr();
  EXPECT_EQ(run.Terminate(60000), 0);
  fs::remove(settings);
  ServerProcess without_settings(home_.path().string(), {});
  EXPECT_EQ(without_settings.Terminate(), 0);

  const struct {
    const char* marker;
    std::string log;
  } starts[] = {
      {"for example with `Plugin-Timeout=sixty`:", run.Stderr()},
      {"Without `PluginSettings.txt`", without_settings.Stderr()},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.marker);
    const std::vector<std::string> shown = ReadmeBlockAfter(start.marker);
    const std::vector<std::string> printed = LinesOf(start.log, "ERROR");
    ASSERT_EQ(shown.size(), printed.size()) << start.log;
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_TRUE(Matches(printed[i], shown[i])) << printed[i] << "\nthe README shows:\n"
                                                 << shown[i];
    }
  }
}

}  // namespace
}  // namespace system_test
