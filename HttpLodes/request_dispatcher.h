// Hands each request to the plug-in library it belongs to and turns the
// object's reply into the HTTP reply.
//
// Requests of the base units (an X-Korvex-Request-Type header line, or a
// path beginning with "/kestrel/") go to LdxKestrel, every other request to
// the router Switchyard. A library that is not loaded answers 500 with a
// text that names it. When the object gives a status of 400 or above and no
// body, its result text becomes a plain-text body, so the client sees why.
//
// With request logging on, one line per request reports its id, sender,
// method and path, route, status and time; no header value is logged.
//
// A request's waits for the database's write lock end at its deadline: the
// plug-ins' Plugin-Timeout, counted from when it is handed on.
//
// At a stop, CancelRunning asks every request object still running to stop
// (its Cancel) and waits until they have all ended.
//
// Thread-safety: Handle may run on many threads at once; CancelRunning on
// another.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "HttpLodes/host.h"
#include "HttpLodes/http_message.h"
#include "HttpLodes/messenger.h"
#include "HttpLodes/plugin_library.h"

namespace httplodes {

class RequestDispatcher {
 public:
  // The libraries may be null (not loaded). All pointers must outlive the
  // dispatcher.
  RequestDispatcher(Host* host, Messenger* messenger, PluginLibrary* switchyard,
                    PluginLibrary* kestrel);

  HttpReply Handle(const HttpRequest& request);

  // Calls Cancel on each request object running now, again on those still
  // running a moment later (one that had not begun its work when asked may
  // have missed it), until none runs. Those that start meanwhile are
  // cancelled as well.
  void CancelRunning();

  void set_request_logging(bool on) { log_requests_.store(on); }
  bool request_logging() const { return log_requests_.load(); }

 private:
  Host* host_;
  Messenger* messenger_;
  PluginLibrary* switchyard_;
  PluginLibrary* kestrel_;
  HttpReply RunObject(PluginLibrary* library, const HttpRequest& request);

  std::chrono::milliseconds request_time_{0};  // to a request's deadline; 0: none
  std::atomic<bool> log_requests_{false};

  std::mutex running_mu_;
  std::condition_variable none_running_;
  std::vector<KxLodestarPlugin::IObject*> running_;  // guarded by running_mu_
};

// True when the request belongs to the base-unit plug-in.
bool IsKestrelRequest(const HttpRequest& request);

}  // namespace httplodes
