// The server host as a whole: reads its settings, texts and database, loads
// the log store and the plug-ins, serves HTTP, reports to the manager, and
// stops in order.
//
// Stopping never cuts a request off and never frees a library while one of
// its objects lives: the server first stops accepting and answers every
// request that has begun, then its threads end, then the plug-ins are
// unloaded, the log store last, since the plug-ins write to it up to their
// end. The manager's commands are read until then: a "halt" that comes
// during the stop still tells the log store its time. Then the database's
// log is emptied into the database file, and only then is the data folder's
// lock released.
//
// Thread-safety: Start, WaitAndStop and Stop on one controlling thread;
// RequestStop from any thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "HttpLodes/database_provider.h"
#include "HttpLodes/host.h"
#include "HttpLodes/host_options.h"
#include "HttpLodes/http_server.h"
#include "HttpLodes/log_store_library.h"
#include "HttpLodes/messenger.h"
#include "HttpLodes/plugin_library.h"
#include "HttpLodes/plugin_settings.h"
#include "HttpLodes/request_dispatcher.h"
#include "ldx/core/text_catalogue.h"
#include "platform/lock_file.h"

namespace httplodes {

class ManagerLink;

class HostServer {
 public:
  // Without a sink, reports go to standard error.
  explicit HostServer(HostOptions options, Messenger::Sink sink = {});
  ~HostServer();  // Stop()
  HostServer(const HostServer&) = delete;
  HostServer& operator=(const HostServer&) = delete;

  // Loads everything and starts listening; writes the port file, then
  // prints where it listens on standard output. False, after reporting why,
  // when the host cannot run: another host holds the lock, the address
  // cannot be bound, or the port file cannot be written.
  bool Start();

  // Asks the host to stop; Wait returns afterwards.
  void RequestStop();
  // The manager's "halt": under the manager that started this host, a stop
  // that must be over within its wait, which kills the host after it.
  void RequestHalt();
  // A stop signal taken: `sender` is the pid that sent it, 0 when the
  // kernel did (a terminal's Ctrl-C or hang-up). A SIGTERM from the manager
  // that started this host, which it sends when it cannot send "halt", is
  // followed by its kill as "halt" is.
  void TakeStopSignal(int signal_number, pid_t sender);
  bool stop_requested() const { return stop_requested_.load(); }
  // Waits up to `timeout_ms` for a stop request; true when one came.
  bool WaitForStopRequest(int timeout_ms);

  // Stops in order (see above). Idempotent. False when the database's log
  // could not be emptied into the database file (a line said why): the stop
  // is then no success.
  bool Stop();

  uint16_t port() const { return server_ ? server_->port() : 0; }
  std::string address() const { return server_ ? server_->address() : std::string(); }
  Messenger& messenger() { return *messenger_; }
  RequestDispatcher* dispatcher() { return dispatcher_.get(); }
  Host* host() { return host_.get(); }

 private:
  // Loads the router and the base-unit plug-in; a library's load error is
  // reported only when `report_load_errors`.
  void LoadPlugins(bool report_load_errors);
  ldx::ListenEndpoint ChooseEndpoint();
  // Takes the database's own lock: false, after saying so, when another
  // host holds it. Where it cannot be taken (the file has another name, or
  // cannot be opened), says why and leaves database_lock_ empty: the
  // database is then not opened.
  bool TakeDatabaseLock(const std::string& path);
  void Report(Messenger::Level level, const std::string& text);
  // The manager's "DebugRequest": the log line per request, while the
  // dispatcher is there.
  void RequestDebugLogging();
  // The manager that started this host kills it at the end of its wait
  // after "halt" or its SIGTERM, whichever came first: the stop must be over
  // by then. Nobody else kills a stopping host. REQUIRES: stop_mu_ held.
  void KilledWithin(std::chrono::milliseconds wait);
  // Whether the manager that started this host is still its parent.
  bool StillManaged() const;
  // Tells the stopping log store when its stop must be over, if the host is
  // to be killed. REQUIRES: stop_mu_ held, stopping_log_store_ set.
  void TellLogStoreItsTime();

  HostOptions options_;
  std::unique_ptr<ldx::TextCatalogue> texts_;
  std::unique_ptr<Messenger> messenger_;
  std::optional<platform::LockFile> lock_;
  // On the data folder, and on the database file by whatever name it is
  // reached: both held until the database below has closed. The database's
  // lock must outlive every SQLite connection to the file: closing its
  // descriptor would drop SQLite's own locks in this process.
  std::optional<platform::LockFile> folder_lock_;
  std::optional<platform::ServedFileLock> database_lock_;
  std::unique_ptr<PluginSettings> settings_;
  std::unique_ptr<DatabaseProvider> database_;
  NullLog null_log_;
  std::unique_ptr<LogStoreLibrary> log_store_;
  // The room of the request bodies and that of the replies, each out of
  // the other's reach; they outlive both.
  MemoryBudget body_budget_;
  MemoryBudget reply_budget_;
  std::unique_ptr<Host> host_;
  std::unique_ptr<PluginLibrary> switchyard_;
  std::unique_ptr<PluginLibrary> kestrel_;
  std::unique_ptr<RequestDispatcher> dispatcher_;
  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<ManagerLink> manager_link_;

  std::atomic<bool> stop_requested_{false};
  std::mutex stop_mu_;
  // The manager that started this host, 0 when none did.
  const pid_t manager_;
  // When that manager kills the host; none while no kill is to come.
  // Guarded by stop_mu_.
  std::optional<std::chrono::steady_clock::time_point> killed_at_;
  // The log store while its stop runs; guarded by stop_mu_.
  LogStoreLibrary* stopping_log_store_ = nullptr;
  bool dispatcher_gone_ = false;  // guarded by stop_mu_
  std::condition_variable stop_cv_;
  bool started_ = false;
  bool stopped_ = false;
  bool database_whole_ = true;
};

// Runs a started host until SIGINT, SIGTERM, SIGHUP or a stop request,
// then stops it; what Stop returns. The signals are taken through the stop
// too (HostServer::TakeStopSignal). A stop signal the host was started with
// ignored stays ignored (platform/start_signals.h). REQUIRES: the others are
// blocked in every thread (BlockStopSignals before the host starts its
// threads).
bool RunUntilStopped(HostServer& host);

// Blocks SIGINT, SIGTERM and SIGHUP, but for one the host was started with
// ignored, for the calling thread and the threads it starts afterwards, and
// ignores SIGPIPE.
void BlockStopSignals();

}  // namespace httplodes
