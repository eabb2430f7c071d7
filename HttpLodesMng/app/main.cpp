// HttpLodesMng [--server ADDRESS:PORT]: the manager. Starts once per user,
// brings the database up to date through the updater, and with --server
// writes the server's settings files for that address and port as the
// window's fields do. Then it runs until SIGTERM or SIGINT (exit 0); a
// second start brings this copy to the front and ends with 0; an early stop
// ends with 1.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "HttpLodesMng/core/manager_events.h"
#include "HttpLodesMng/core/manager_folders.h"
#include "HttpLodesMng/core/manager_texts.h"
#include "HttpLodesMng/core/server_settings.h"
#include "HttpLodesMng/core/startup.h"

namespace {

constexpr int kPollMs = 200;

constexpr char kUsage[] = "usage: HttpLodesMng [--server ADDRESS:PORT]\n";

struct Options {
  std::optional<std::string> server;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--server") == 0 && i + 1 < argc) {
      options->server = argv[++i];
    } else {
      return false;
    }
  }
  return true;
}

// Fills the address and port fields from "ADDRESS:PORT" and writes the
// settings files; the checks and messages are those of the window's fields.
void ApplyServerOption(const std::string& server, const lodesmng::ManagerTexts& texts,
                       lodesmng::ManagerEvents& events) {
  const size_t colon = server.rfind(':');
  const std::string address = colon == std::string::npos ? server : server.substr(0, colon);
  const std::string port = colon == std::string::npos ? "" : server.substr(colon + 1);
  lodesmng::ServerSettings settings(lodesmng::DataFolder(), &texts, &events);
  (void)settings.ReadHttpSrvSettings();  // none yet: the defaults serve
  if (settings.WriteHttpSrvSettings(address, port) == 0) {
    std::fprintf(stderr, "HttpLodesMng: server settings written for %s:%d\n",
                 settings.record().address.c_str(), settings.record().port);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  // Taken by sigtimedwait below; the children get them back unblocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigprocmask(SIG_BLOCK, &stop_signals, nullptr);

  const std::string program_folder = lodesmng::ProgramFolder();
  const lodesmng::ManagerTexts texts = lodesmng::ManagerTexts::Load(program_folder);
  lodesmng::StderrEvents events(texts.Text(lodesmng::kStrCaption));

  lodesmng::Startup startup;
  switch (lodesmng::RunStartup(program_folder, texts, events, &startup)) {
    case lodesmng::StartupOutcome::kSecondCopy:
      return 0;
    case lodesmng::StartupOutcome::kStopped:
      return 1;
    case lodesmng::StartupOutcome::kContinue:
      break;
  }
  if (startup.database_current) {
    std::fputs("HttpLodesMng: the database is current\n", stderr);
  } else {
    std::fprintf(stderr,
                 "HttpLodesMng: the database is not current (updater code %d): the server is "
                 "not started by itself\n",
                 startup.updater_code);
  }
  if (options.server) ApplyServerOption(*options.server, texts, events);

  const timespec poll{0, 0};
  for (;;) {
    if (sigtimedwait(&stop_signals, nullptr, &poll) > 0) return 0;
    try {
      lodesmng::PollActivation(startup, events, kPollMs);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "HttpLodesMng: %s\n", error.what());
      return 1;
    }
  }
}
