#include "HttpLodes/host_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "HttpLodes/data_folder_check.h"
#include "HttpLodes/manager_link.h"
#include "ldx/core/code_words.h"
#include "ldx/core/host_paths.h"
#include "ldx/core/key_value_file.h"
#include "ldx/core/manager_messages.h"
#include "ldx/plugin/options/error_codes.h"
#include "platform/atomic_file.h"
#include "platform/fs.h"
#include "platform/start_signals.h"
#include "platform/system_error.h"
#include "platform/utf.h"

namespace httplodes {
namespace {

constexpr char kSwitchyardFile[] = "Switchyard.so";
constexpr char kKestrelFile[] = "LdxKestrel.so";
constexpr char kJournalixFile[] = "Journalix.so";
// Requests that have begun get this long to be answered when the host stops;
// then each is cancelled. The manager kills the host if it has not ended
// within its wait after "halt", and a kill would cut off every running
// request and the log store's last records: so the grace is fitted into that
// wait, not the wait stretched to the requests' deadlines (which may be
// minutes; the manager's stops for a backup or at its exit, and its stop
// button, would all wait as long). What follows the grace (cancelled
// requests ending, the plug-ins unloading, the log store writing its queue)
// has the rest: the log store is told when its stop must be over.
constexpr std::chrono::milliseconds kStopGrace{4000};
static_assert(kStopGrace + std::chrono::seconds(6) <= std::chrono::milliseconds(ldx::kHaltWaitMs),
              "the stop must end within the manager's wait after \"halt\"");
// Emptying the database's log at the end of a stop waits for other
// programs' transactions until this long before the manager's wait is over,
// which leaves the copy what it takes (a log of 64 MiB: well under this).
constexpr std::chrono::milliseconds kEmptyLogMargin{1500};
// After "halt", the log store's stop ends this long before the manager's
// wait is over, which leaves its copy under way the time to end (a megabyte
// or two at a slow backup disk's speed) and the database's log its margin.
constexpr std::chrono::milliseconds kLogStoreMargin{2500};
static_assert(kLogStoreMargin > kEmptyLogMargin);

bool DebugSwitchOn() {
  std::string path = ldx::RegistryFilePath();
  if (path.empty()) return false;
  std::optional<ldx::KeyValueLines> lines = ldx::ReadKeyValueFile(path, nullptr);
  if (!lines) return false;
  bool on = false;
  for (const auto& [key, value] : *lines) {
    if (key == "debug") on = value == "1";
  }
  return on;
}

// Raises the soft descriptor limit to the hard one and gives the cap on open
// connections below it: descriptors stay for each request thread (its
// database connection: the file, its log and shared memory; what a plug-in
// opens while it runs a request), the event loop and the listening socket,
// a connection accepted while at the cap, the plug-ins and the log store.
size_t ConnectionCap(size_t workers, std::string* note) {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return 0;
  const size_t descriptors = static_cast<size_t>(limit.rlim_cur);
  const size_t reserved = 64 + 8 * workers;
  const size_t cap =
      descriptors > reserved + 16 ? descriptors - reserved : std::max<size_t>(1, descriptors / 2);
  *note = "descriptor limit " + std::to_string(descriptors) + ": at most " + std::to_string(cap) +
          " connections at once";
  return cap;
}

// What keeps the port file `path` from being written once the host
// listens: it is written beside itself and moved into place, so a file is
// made beside it ("<path>.tmp") and removed at once, lest a host that ends
// before it writes the port file leave it. "" when nothing does, or no port
// file was asked for.
std::string PortFileProblem(const std::string& path) {
  if (path.empty()) return "";
  const std::string what = "cannot write the port file " + path + ": ";
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return what + "it is a folder";
  const std::string temp = path + ".tmp";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return what + std::strerror(errno) + " (" + temp + ")";
  close(fd);
  unlink(temp.c_str());
  return "";
}

// The manager that started this host: the pid it gave in the environment,
// while that is still the host's parent (a program the host starts, or one
// started from a shell that somehow carries the variable, has another).
// Any pid, 1 included: a manager that is a container's first program is
// pid 1 of its namespace. 0 when no manager started it.
pid_t ManagerThatStartedThisHost() {
  const char* given = std::getenv(ldx::kManagerPidVariable);
  if (given == nullptr) return 0;
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(given, &end, 10);
  if (errno != 0 || end == given || *end != '\0' || pid <= 0) return 0;
  return static_cast<pid_t>(pid) == getppid() ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

HostServer::HostServer(HostOptions options, Messenger::Sink sink)
    : options_(std::move(options)), manager_(ManagerThatStartedThisHost()) {
  std::string error;
  texts_ = ldx::TextCatalogue::Load(options_.texts_path, &error);
  bool texts_missing = texts_ == nullptr;
  if (texts_missing) texts_ = std::make_unique<ldx::TextCatalogue>();
  messenger_ = std::make_unique<Messenger>(texts_.get(), std::move(sink));
  if (texts_missing) {
    Report(Messenger::Level::kError, "text catalogue not read, texts stay empty: " + error);
  }
}

HostServer::~HostServer() { Stop(); }

void HostServer::Report(Messenger::Level level, const std::string& text) {
  messenger_->Report(level, text);
}

bool HostServer::Start() {
  try {
    lock_ = platform::LockFile::TryAcquire(platform::kHostLockName);
  } catch (const std::exception& e) {
    Report(Messenger::Level::kError, std::string("cannot take the host's lock: ") + e.what());
    return false;
  }
  if (!lock_) {
    Report(Messenger::Level::kError, "another HttpLodes is running (its lock is held)");
    return false;
  }

  // A script waits for the port file: one that cannot be written is said
  // now, before anything listens, not left to never come.
  if (std::string problem = PortFileProblem(options_.port_file); !problem.empty()) {
    Report(Messenger::Level::kError, problem);
    return false;
  }

  std::string error;
  Report(Messenger::Level::kInfo, "data folder " + options_.data_dir);
  // One host per data folder, whatever runtime folder each was started
  // with. A folder that is not there has no database to share.
  try {
    folder_lock_ = platform::LockFile::TryAcquireAt(
        ldx::DataFolderLockPath(options_.data_dir), [this](const std::string& holders) {
          Report(Messenger::Level::kInfo,
                 "data folder " + options_.data_dir + ": its lock file cannot be opened, and " +
                     holders + " holds a flock on the folder: waiting up to " +
                     std::to_string(platform::LockFile::kFolderTurnWaitSeconds) +
                     " s for it, to put a lock file of this host's in its place");
        });
    if (!folder_lock_) {
      Report(Messenger::Level::kError, DataFolderServedElsewhere(options_.data_dir));
      return false;
    }
  } catch (const platform::NotAFileError& e) {
    Report(Messenger::Level::kError, DataFolderLockNotAFile(options_.data_dir, e));
    return false;
  } catch (const platform::FolderTurnHeldError& e) {
    // Serving now could mean serving beside a host this one cannot see.
    Report(Messenger::Level::kError,
           "data folder " + options_.data_dir + ": " + e.what() +
               ": this host does not serve, as it cannot keep a second host out: end that "
               "program's hold on the folder, or move the lock file away");
    return false;
  } catch (const std::exception& e) {
    std::error_code ignored;
    if (std::filesystem::is_directory(options_.data_dir, ignored)) {
      Report(Messenger::Level::kError,
             std::string("cannot take the data folder's lock, a second host is not kept out: ") +
                 e.what());
    }
  }
  const std::string folder_problem = DataFolderProblem(options_.data_dir);
  if (!folder_problem.empty()) Report(Messenger::Level::kError, folder_problem);
  std::string settings_path = ldx::PluginSettingsPath(options_.data_dir);
  settings_ = PluginSettings::Load(settings_path, ldx::CompanyFolder(), &error);
  // Without settings every plug-in and the log store fail their loads for
  // want of their keys, each with lines blaming a key: the one line about
  // the file says it for them all, and theirs are held back.
  const bool without_settings = settings_ == nullptr;
  if (without_settings) {
    std::error_code ignored;
    Report(Messenger::Level::kError,
           "plug-in settings " +
               (std::filesystem::exists(settings_path, ignored) ? "not read: " + error
                                                                : settings_path + " is missing") +
               ": the plug-ins and the log store get no settings and do only what needs none");
    settings_ = std::make_unique<PluginSettings>(ldx::KeyValueLines{}, ldx::CompanyFolder());
  }
  for (const SettingLineProblem& line : settings_->line_problems()) {
    Report(Messenger::Level::kError, "plug-in settings " + settings_path + " line " +
                                         std::to_string(line.number) + " " + line.problem);
  }
  settings_->SetHostValue(kWorkersSetting, std::to_string(options_.workers));

  const std::string database_path = ldx::DatabasePath(options_.data_dir);
  Report(Messenger::Level::kInfo, "database " + database_path);
  // In a folder that is not there, its database is not either: the
  // folder's line has said so. A database the look finds wrong is not
  // opened: an empty file would become a database without tables, and the
  // others would fail anyway.
  std::error_code ignored;
  if (std::filesystem::is_directory(options_.data_dir, ignored)) {
    const std::string database_problem = DatabaseProblem(
        database_path, database_path == ldx::DatabasePath(ldx::DefaultDataFolder()));
    if (!database_problem.empty()) {
      Report(Messenger::Level::kError, database_problem);
    } else if (!TakeDatabaseLock(database_path)) {
      return false;
    } else if (database_lock_) {
      database_ = DatabaseProvider::Open(database_path, &error, options_.wal_limit);
      if (!database_) {
        Report(Messenger::Level::kError, "the plug-ins get no database: " + error);
      } else {
        Messenger* messenger = messenger_.get();
        database_->ReportDamageTo([messenger](const std::string& line) {
          messenger->Report(Messenger::Level::kError, line);
        });
        database_->set_open_failure_reporter(
            [this](const std::string& line) { Report(Messenger::Level::kError, line); });
      }
    }
  }

  messenger_->HoldBackPluginErrors(without_settings);
  KxLodestarPlugin::ILog* log = &null_log_;
  std::string journalix = options_.plugin_dir + "/" + kJournalixFile;
  if (platform::Exists(journalix)) {
    log_store_ = LogStoreLibrary::Load(journalix, settings_.get(), messenger_.get(), &error);
    if (log_store_) {
      log = log_store_->log();
    } else if (!without_settings) {
      Report(Messenger::Level::kError, "log store not loaded, records are not kept: " + error);
    }
  } else {
    Report(Messenger::Level::kError, std::string(kJournalixFile) + " not found in " +
                                         options_.plugin_dir +
                                         ": the log store is not loaded, records are not kept");
  }

  host_ = std::make_unique<Host>(settings_.get(), messenger_.get(), log, database_.get());
  if (log_store_) {
    host_->AddPluginVersion(
        platform::Utf8ToUtf16(VersionText(log_store_->name(), log_store_->version())).c_str());
  }
  LoadPlugins(/*report_load_errors=*/!without_settings);
  messenger_->HoldBackPluginErrors(false);
  // Every library that registered itself, the router's own among them.
  for (const std::string& version : host_->PluginVersions()) {
    Report(Messenger::Level::kInfo, "plug-in " + version);
  }

  dispatcher_ = std::make_unique<RequestDispatcher>(host_.get(), messenger_.get(),
                                                    switchyard_.get(), kestrel_.get());
  dispatcher_->set_request_logging(DebugSwitchOn());

  ldx::ListenEndpoint endpoint = ChooseEndpoint();
  if (endpoint.address.empty()) return false;
  HttpServerOptions server_options;
  server_options.address = endpoint.address;
  server_options.port = endpoint.port;
  server_options.threads = options_.workers;
  server_options.body_budget_bytes = options_.body_budget_mib * 1024 * 1024;
  server_options.budget = &body_budget_;
  // Waits for reply room keep request threads: half of them stay for the
  // requests that need no room (cheap ones, device posts).
  host_->SetReplyBudget(&reply_budget_, options_.reply_budget_mib * 1024 * 1024,
                        options_.workers / 2);
  std::string cap_note;
  server_options.max_connections = ConnectionCap(options_.workers, &cap_note);
  if (!cap_note.empty()) Report(Messenger::Level::kInfo, cap_note);
  RequestDispatcher* dispatcher = dispatcher_.get();
  Messenger* messenger = messenger_.get();
  server_ = std::make_unique<HttpServer>(
      server_options,
      [dispatcher](const HttpRequest& request) { return dispatcher->Handle(request); },
      [messenger](const std::string& text) { messenger->Report(Messenger::Level::kError, text); });
  try {
    server_->Start();
  } catch (const std::exception& e) {
    Report(Messenger::Level::kError, std::string("cannot listen: ") + e.what());
    return false;
  }
  // The port file, now that the port is known, before any line says the
  // host listens: a script that takes that line for a start must not meet a
  // host that then ends for want of its port file. Synced before it is moved
  // into place, so a full disk shows here; on failure the destructor stops
  // the server.
  if (!options_.port_file.empty()) {
    const std::string port = std::to_string(server_->port()) + "\n";
    const auto* bytes = reinterpret_cast<const uint8_t*>(port.data());
    const platform::AtomicWriteResult written =
        platform::WriteFileAtomically(options_.port_file, {bytes, port.size()}, 0644);
    if (!written.ok()) {
      Report(Messenger::Level::kError, "cannot write the port file " + options_.port_file + ": " +
                                           std::strerror(written.error));
      return false;
    }
  }
  started_ = true;

  std::string where = "http://" + server_->address() + ":" + std::to_string(server_->port()) + "/";
  printf("HttpLodes listens on %s\n", where.c_str());
  fflush(stdout);
  Report(Messenger::Level::kInfo, "listening on " + where);

  manager_link_ = std::make_unique<ManagerLink>(
      server_->address() + ":" + std::to_string(server_->port()), messenger_.get(),
      [this] { RequestHalt(); }, [this] { RequestDebugLogging(); });
  manager_link_->Start(host_->PluginVersions());
  return true;
}

bool HostServer::TakeDatabaseLock(const std::string& path) {
  // Before SQLite opens the file: a descriptor closed here on a failure
  // would drop SQLite's locks.
  try {
    database_lock_ = platform::ServedFileLock::TryTake(path);
    if (!database_lock_) {
      Report(Messenger::Level::kError, DatabaseServedElsewhere(path));
      return false;
    }
  } catch (const platform::SeveralNamesError& e) {
    Report(Messenger::Level::kError, "database " + std::string(e.what()));
  } catch (const std::exception& e) {
    Report(
        Messenger::Level::kError,
        std::string("the plug-ins get no database: it cannot be kept to this host: ") + e.what());
  }
  return true;
}

void HostServer::LoadPlugins(bool report_load_errors) {
  auto load = [this, report_load_errors](const char* file) -> std::unique_ptr<PluginLibrary> {
    std::string path = options_.plugin_dir + "/" + file;
    if (!platform::Exists(path)) {
      Report(Messenger::Level::kError, std::string(file) + " not found in " + options_.plugin_dir +
                                           "; its requests are answered with 500");
      return nullptr;
    }
    std::string error;
    std::unique_ptr<PluginLibrary> library =
        PluginLibrary::Load(path, host_.get(), messenger_.get(), &error);
    if (!library) {
      Report(Messenger::Level::kError, "cannot load " + path + ": " + error);
      return nullptr;
    }
    if (library->load_result() != 0 && report_load_errors) {
      const int code = library->load_result();
      // A code of the settings every plug-in reads is no fault of the
      // library that met it first: the line says where the fault is.
      const bool shared_setting = code >= ldx::option_error::kTimeout &&
                                  code <= ldx::option_error::kNotificationSettingsEmpty;
      Report(Messenger::Level::kError,
             library->name() + " reported load error " +
                 platform::Utf16ToUtf8(
                     ldx::WithCodeWords(platform::Utf8ToUtf16(std::to_string(code)),
                                        ldx::TextsOf(messenger_.get()), library->name(), code)) +
                 (shared_setting ? " (a setting every plug-in reads)" : "") + "; " +
                 library->name() + " is kept and answers what it can");
    }
    return library;
  };
  switchyard_ = load(kSwitchyardFile);
  kestrel_ = load(kKestrelFile);
}

ldx::ListenEndpoint HostServer::ChooseEndpoint() {
  if (options_.listen) return *options_.listen;
  ldx::ListenEndpoint endpoint{kDefaultListenAddress, kDefaultListenPort};
  std::string error;
  switch (ldx::ReadServerSettingsRecord(ldx::HttpSrvSettingsPath(options_.data_dir), &endpoint,
                                        &error)) {
    case ldx::RecordRead::kRead:
    case ldx::RecordRead::kMissing:
      return endpoint;
    case ldx::RecordRead::kInvalid:
      Report(Messenger::Level::kError, "server settings unusable: " + error);
      return {};
  }
  return {};
}

void HostServer::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(stop_mu_);
    stop_requested_.store(true);
  }
  stop_cv_.notify_all();
}

void HostServer::RequestHalt() {
  {
    std::lock_guard<std::mutex> lock(stop_mu_);
    KilledWithin(std::chrono::milliseconds(ldx::kHaltWaitMs));
  }
  RequestStop();
}

void HostServer::TakeStopSignal(int signal_number, pid_t sender) {
  const char* name = signal_number == SIGINT    ? "SIGINT"
                     : signal_number == SIGTERM ? "SIGTERM"
                                                : "SIGHUP";
  // A signal during the stop asks for nothing new: the stop carries on.
  if (!stop_requested_.load()) Report(Messenger::Level::kInfo, std::string(name) + ": stopping");
  if (signal_number == SIGTERM && StillManaged() && sender == manager_) {
    std::lock_guard<std::mutex> lock(stop_mu_);
    KilledWithin(std::chrono::milliseconds(ldx::kHaltWaitMs));
  }
  RequestStop();
}

void HostServer::RequestDebugLogging() {
  std::lock_guard<std::mutex> lock(stop_mu_);
  if (!dispatcher_gone_ && dispatcher_ != nullptr) dispatcher_->set_request_logging(true);
}

bool HostServer::StillManaged() const {
  // A host whose manager has died was given to another parent: no kill is
  // to come from it, and a new manager kills only its own child.
  return manager_ != 0 && getppid() == manager_;
}

void HostServer::KilledWithin(std::chrono::milliseconds wait) {
  // A "halt" sent by a manager that did not start this host (a manager of
  // the same user whose own host is not running) is obeyed, but that
  // manager kills only its own child: this stop has all the time it needs.
  if (!StillManaged() || killed_at_) return;
  killed_at_ = std::chrono::steady_clock::now() + wait;
  // While the log store stops, it learns at once how near its end is.
  if (stopping_log_store_ != nullptr) TellLogStoreItsTime();
}

void HostServer::TellLogStoreItsTime() {
  if (!killed_at_) return;
  stopping_log_store_->StopWithin(std::max(
      std::chrono::milliseconds(0),
      std::chrono::duration_cast<std::chrono::milliseconds>(*killed_at_ - kLogStoreMargin -
                                                            std::chrono::steady_clock::now())));
}

bool HostServer::WaitForStopRequest(int timeout_ms) {
  std::unique_lock<std::mutex> lock(stop_mu_);
  return stop_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this] { return stop_requested_.load(); });
}

bool HostServer::Stop() {
  if (stopped_) return database_whole_;
  stopped_ = true;
  const auto began = std::chrono::steady_clock::now();
  // Only a kill cuts the stop short: the one that follows the "halt" or
  // SIGTERM of the manager that started this host. A Ctrl-C or a service
  // manager's SIGTERM to the whole group reaches the manager too, whose
  // "halt" follows at once and is read through the stop; a stop nobody will
  // kill (a SIGTERM to the host alone, a host without a manager) writes what
  // it can for as long as files move, and goes on telling its manager that
  // it lives.
  // Past the grace, requests still waiting for the database give up, and
  // every plug-in request still running is cancelled, so that forwards and
  // long reads end at once instead of at their own deadlines.
  if (server_) {
    server_->Shutdown(kStopGrace, [this] {
      if (database_) database_->StopWaits();
      if (dispatcher_) dispatcher_->CancelRunning();
    });
  }
  server_.reset();
  // The manager's commands are read through the whole stop: a "halt" that
  // comes now still tells the log store its time.
  {
    std::lock_guard<std::mutex> lock(stop_mu_);
    dispatcher_gone_ = true;
  }
  dispatcher_.reset();
  switchyard_.reset();
  kestrel_.reset();
  if (log_store_) {
    // Under the manager the log store's stop must end before the manager's
    // kill would cut it off unsaid: what it cannot write by then it drops,
    // and says so.
    {
      std::lock_guard<std::mutex> lock(stop_mu_);
      stopping_log_store_ = log_store_.get();
      TellLogStoreItsTime();
    }
    log_store_->Close();
    std::lock_guard<std::mutex> lock(stop_mu_);
    stopping_log_store_ = nullptr;
  }
  log_store_.reset();
  if (manager_link_) manager_link_->Stop();
  manager_link_.reset();
  // No lent connection is left: the database file is made to hold every
  // committed row by itself, so that a backup copied over it is not mixed
  // with the log. A program that holds the database open may keep that from
  // finishing; it gets what is left of the manager's wait, and a stop that
  // could not finish says so and is no success.
  if (database_) {
    std::chrono::steady_clock::time_point by =
        began + std::chrono::milliseconds(ldx::kHaltWaitMs) - kEmptyLogMargin;
    {
      std::lock_guard<std::mutex> lock(stop_mu_);
      if (killed_at_) by = *killed_at_ - kEmptyLogMargin;
    }
    const std::string left = database_->EmptyLog(by);
    if (!left.empty()) {
      Report(Messenger::Level::kError, left);
      database_whole_ = false;
    }
  }
  if (started_) Report(Messenger::Level::kInfo, "stopped");
  // Only now: no second host or updater takes the folder while the log is
  // emptied.
  folder_lock_.reset();
  lock_.reset();
  return database_whole_;
}

void BlockStopSignals() {
  const sigset_t set = platform::NotIgnoredAtStart({SIGINT, SIGTERM, SIGHUP});
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool RunUntilStopped(HostServer& host) {
  // One the host was started with ignored stays out: blocked, it would be
  // queued and taken here all the same.
  const sigset_t set = platform::NotIgnoredAtStart({SIGINT, SIGTERM, SIGHUP});
  const int signals = signalfd(-1, &set, SFD_CLOEXEC);
  if (signals < 0) platform::ThrowSystemError("signalfd", "the stop signals");
  const int stopped = eventfd(0, EFD_CLOEXEC);
  if (stopped < 0) {
    close(signals);
    platform::ThrowSystemError("eventfd", "the end of the stop");
  }
  // Taken through the stop as well: the SIGTERM of the manager that started
  // the host, sent when it cannot send "halt", sets the time of its kill.
  std::thread taker([&host, signals, stopped] {
    for (;;) {
      pollfd wait[2] = {{signals, POLLIN, 0}, {stopped, POLLIN, 0}};
      if (poll(wait, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (wait[1].revents != 0) return;
      signalfd_siginfo info{};
      if (read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
      // A pid only where a process sent it: the kernel's own sends carry none.
      const bool sent = info.ssi_code == SI_USER || info.ssi_code == SI_QUEUE;
      host.TakeStopSignal(static_cast<int>(info.ssi_signo),
                          sent ? static_cast<pid_t>(info.ssi_pid) : 0);
    }
  });
  while (!host.WaitForStopRequest(60 * 60 * 1000)) {
  }
  const bool whole = host.Stop();
  const uint64_t one = 1;
  (void)!write(stopped, &one, sizeof one);
  taker.join();
  close(stopped);
  close(signals);
  return whole;
}

}  // namespace httplodes
