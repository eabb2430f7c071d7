// HttpLodesMng [--headless] [--server ADDRESS:PORT] [1]: the manager. Starts
// once per user, brings the database up to date through the updater, lays
// out the data folder, then starts the server host and the log monitor and
// watches them, in its window, or on stderr with --headless or without a
// display. "1" starts the window hidden when the programs start by themselves. --server stands for
// the address and port fields and the start button. SIGTERM, SIGINT and SIGHUP (a closed terminal)
// end both programs and then the manager (exit 0); a second start brings this copy to the front and
// ends with 0; an early stop ends with 1.
#include <poll.h>
#include <signal.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "HttpLodesMng/core/clock_watcher.h"
#include "HttpLodesMng/core/initialisation.h"
#include "HttpLodesMng/core/manager_events.h"
#include "HttpLodesMng/core/manager_folders.h"
#include "HttpLodesMng/core/manager_texts.h"
#include "HttpLodesMng/core/server_settings.h"
#include "HttpLodesMng/core/sleep_inhibitor.h"
#include "HttpLodesMng/core/startup.h"
#include "HttpLodesMng/core/supervisor.h"
#include "HttpLodesMng/ui/main_window.h"
#include "platform/start_signals.h"
#include "platform/utf.h"

namespace {

constexpr int kPollMs = 100;

constexpr char kUsage[] = "usage: HttpLodesMng [--headless] [--server ADDRESS:PORT] [1]\n";

struct Options {
  std::optional<std::string> server;
  bool headless = false;
  bool hidden = false;  // "1": start hidden in the notification area
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--server") == 0 && i + 1 < argc) {
      options->server = argv[++i];
    } else if (std::strcmp(argv[i], "--headless") == 0) {
      options->headless = true;
    } else if (std::strcmp(argv[i], "1") == 0) {
      options->hidden = true;
    } else {
      return false;
    }
  }
  return true;
}

// Status changes and messages on stderr, for a manager without a window.
class HeadlessEvents : public lodesmng::StderrEvents {
 public:
  HeadlessEvents(const lodesmng::ManagerTexts& texts)
      : StderrEvents(texts.Text(lodesmng::kStrCaption)), texts_(texts) {}
  void Watch(const lodesmng::Supervisor* supervisor) { supervisor_ = supervisor; }

  void StateChanged() override {
    if (supervisor_ == nullptr) return;
    const std::string line = "Lodestar: " + Describe(lodesmng::Supervisor::kServer) +
                             "; ログモニタ: " + Describe(lodesmng::Supervisor::kLogMonitor);
    if (line == last_) return;
    last_ = line;
    std::fprintf(stderr, "HttpLodesMng: %s\n", line.c_str());
    std::fflush(stderr);
  }

 private:
  std::string Describe(lodesmng::Supervisor::Which which) const {
    const lodesmng::Supervisor::ProgramState& state = supervisor_->state(which);
    std::string text = state.status == lodesmng::kStatusNone ? "-" : texts_.Text(state.status);
    if (!state.record_text.empty()) text += " [" + platform::Utf16ToUtf8(state.record_text) + "]";
    return text;
  }

  const lodesmng::ManagerTexts& texts_;
  const lodesmng::Supervisor* supervisor_ = nullptr;
  std::string last_;
};

void SplitServerOption(const std::string& server, std::string* address, std::string* port) {
  const size_t colon = server.rfind(':');
  *address = colon == std::string::npos ? server : server.substr(0, colon);
  *port = colon == std::string::npos ? "" : server.substr(colon + 1);
}

int RunHeadless(const Options& options, const std::string& program_folder,
                const lodesmng::ManagerTexts& texts, lodesmng::Startup& startup,
                const sigset_t& stop_signals) {
  HeadlessEvents events(texts);
  lodesmng::ServerSettings settings(lodesmng::DataFolder(), &texts, &events);
  lodesmng::Supervisor supervisor(program_folder, &settings, &texts, &events);
  events.Watch(&supervisor);
  try {
    supervisor.OpenSlot();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "MailSlot Create Err! (%s)\n", error.what());
    return 1;
  }
  const lodesmng::FieldChoice fields =
      lodesmng::PrepareSupervision(supervisor, &settings, program_folder, texts, events);
  lodesmng::SleepInhibitor inhibitor;
  lodesmng::KeepAwakeWhenAsked(inhibitor);
  if (!startup.database_current) {
    std::fprintf(stderr,
                 "HttpLodesMng: the database is not current (updater code %d): nothing is "
                 "started by itself; a start by hand stays possible\n",
                 startup.updater_code);
  } else {
    std::fputs("HttpLodesMng: the database is current\n", stderr);
  }
  if (options.server) {
    SplitServerOption(*options.server, &supervisor.address_field, &supervisor.port_field);
    if (startup.database_current) supervisor.OnStart();
  } else if (fields.auto_start && startup.database_current) {
    supervisor.AutoStart();
  } else if (startup.database_current && !fields.saved) {
    // Without a window only --server starts the host.
    std::fputs(
        "HttpLodesMng: no server address is saved yet (a first start), so nothing starts by "
        "itself and the manager waits for --server: end it (Ctrl-C) and start it with "
        "--server ADDRESS:PORT, which is saved for the next starts\n",
        stderr);
  }
  events.StateChanged();

  lodesmng::ClockWatcher clock;
  bool exiting = false;
  bool done = false;
  const timespec no_wait{0, 0};
  while (!done) {
    if (!exiting && sigtimedwait(&stop_signals, nullptr, &no_wait) > 0) {
      exiting = true;
      supervisor.Exit([&done] { done = true; });
      continue;
    }
    if (clock.Changed()) supervisor.ClockChanged();
    supervisor.Poll();
    lodesmng::PollActivation(startup, events, kPollMs);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  // Taken by sigtimedwait; the children get them back unblocked. One the
  // manager was started with ignored stays out (blocked, it would be queued
  // and taken all the same), and stays ignored in the children. A closed
  // terminal is a stop as a Ctrl-C is, not a death: the stop needs no
  // terminal, and what is said on the hung-up one fails harmlessly (EIO).
  const sigset_t stop_signals = platform::NotIgnoredAtStart({SIGTERM, SIGINT, SIGHUP});
  sigprocmask(SIG_BLOCK, &stop_signals, nullptr);

  const std::string program_folder = lodesmng::ProgramFolder();
  const lodesmng::ManagerTexts texts = lodesmng::ManagerTexts::Load(program_folder);
  lodesmng::StderrEvents startup_events(texts.Text(lodesmng::kStrCaption));

  lodesmng::Startup startup;
  switch (lodesmng::RunStartup(program_folder, texts, startup_events, &startup)) {
    case lodesmng::StartupOutcome::kSecondCopy:
      return 0;
    case lodesmng::StartupOutcome::kStopped:
      return 1;
    case lodesmng::StartupOutcome::kContinue:
      break;
  }
  try {
    const bool display =
        std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
    if (options.headless || !display) {
      QCoreApplication application(argc, argv);  // for the system bus
      return RunHeadless(options, program_folder, texts, startup, stop_signals);
    }
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);  // the window only hides
    lodesmng::MainWindow window(program_folder, &texts, &startup);
    window.WatchSignals(&stop_signals);
    if (!window.Initialise(options.hidden, options.server)) return 1;
    return application.exec();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "HttpLodesMng: %s\n", error.what());
    return 1;
  }
}
