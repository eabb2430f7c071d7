// ApiBase: the base of every request handler of the base-unit plug-in. It
// runs a handler's work once under a per-request watchdog, turns failures
// into a handler status and texts, and builds the reply's header lines.
//
// Handler statuses and the HTTP statuses the plug-in object makes of them:
// 0 unfinished (500), 1 success (200), 2 cancelled (500), 3 past the
// deadline (500), 4 bad request (400), 412 settings needed (412), 501
// database failure (503).
//
// Threads: the host's request thread does everything; the watchdog thread
// only reads the deadline and sets the two flags. The destructor stops and
// joins the watchdog at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "LdxKestrel/frame/request_type.h"
#include "kxlodestar/plugin.h"
#include "ldx/core/database.h"
#include "ldx/core/exception.h"

class LdxKestrelPluginOption;

// Thrown where a base unit's stored settings counters differ from those it
// posts: answered 412 with the next command postSettings.
class NeedPostSettingsException : public ldx::Exception {
 public:
  explicit NeedPostSettingsException(int32_t code) : ldx::Exception(code, 0) {}
};

// The request parameters a handler carries, as the request factory read
// them from the header lines.
struct ApiPrm {
  KxLodestarPlugin::IMessenger::From* sender = nullptr;
  const LdxKestrelPluginOption* option = nullptr;
  int64_t startTime = 0;  // UTC seconds, set when the handler runs
  std::string userAgent;
  std::string apiVersion;
  std::string contentType;
  int32_t contentLength = 0;
  RequestType requestType = RequestType::kNone;
  uint32_t serial = 0;  // X-Korvex-BaseUnit-Serial
  int32_t sysCnt = 0;   // X-Korvex-Setting-SysCnt
  int32_t regCnt = 0;   // X-Korvex-Setting-RegCnt
  // In the request's bytes, which the host holds while the request runs: a
  // body can be the largest thing a request holds, and a copy would double it.
  std::string_view body;
};

class ApiBase {
 public:
  enum Status : int32_t {
    kUnfinished = 0,
    kSuccess = 1,
    kCancelled = 2,
    kTimedOut = 3,
    kBadRequest = 4,
    kNeedSettings = 412,
    kDatabaseFailure = 501,
  };
  // Values of the content kind.
  static constexpr int32_t kContentJson = 1;

  ApiBase(ApiPrm prm, std::string path) : prm_(std::move(prm)), path_(std::move(path)) {}
  virtual ~ApiBase();
  ApiBase(const ApiBase&) = delete;
  ApiBase& operator=(const ApiBase&) = delete;

  // Runs the handler once: watchdog, firmware gate, work, success step.
  // Failures of the ldx::Exception family and of the command library end
  // in the status and texts; anything else passes on with an empty header
  // text.
  void run();

  // The reply and the reports.
  int32_t status() const { return status_; }
  const std::string& headerText() const { return header_; }
  const std::string& body() const { return body_; }
  const std::u16string& message() const { return message_; }
  const std::u16string& trace() const { return trace_; }
  const std::u16string& deviceName() const { return deviceName_; }
  const ApiPrm& prm() const { return prm_; }
  const std::string& path() const { return path_; }

 protected:
  virtual void checkVersion() {}
  virtual void doRun() {}
  // Runs `parse`; when anything leaves it, the status becomes 4 and the
  // same exception passes on.
  void parseBody(const std::function<void()>& parse);
  // Deadline = now + Plugin-Timeout seconds; starts the watchdog thread.
  virtual void startWatchdog();
  virtual void setSuccess();

  // The host's text for `key` (flag passed on to the messenger); empty
  // without an option object or when the host has none.
  // Throws ldx::Exception 1402 without a host.
  std::u16string getText(const char* key, int flag) const;
  // The text of `e` and " : " + the type name; the catalogue's texts for the
  // sub-codes 6141 and 504305.
  std::u16string describeException(const ldx::Exception& e) const;
  // Content-Type, then X-Korvex-Next-Command, -Request-Id, -Error-Message
  // where set; joined by CRLF without a final CRLF.
  std::string makeResponseHeader() const;
  // Timeout flag set: ldx::TimeoutException(code); else stop flag set:
  // ldx::CancelException(code); else nothing.
  void checkAbort(int32_t code) const;

  // The host, or null; its database connection (throws 1403 without one).
  KxLodestarPlugin::IHost* host() const;
  sqlite3* connection() const;
  const LdxKestrelPluginOption& option() const { return *prm_.option; }
  // The request's stop flag: the cancel flag of its statements.
  const ldx::Database::CancelFlag* stopFlag() const { return &stop_; }
  std::u16string typeName() const { return RequestTypeName(prm_.requestType); }

  // Sends `text` to the host's messenger as Info (or Notice) with the
  // request as sender. Throws ldx::Exception 1402 without a messenger.
  void reportInfo(const std::u16string& text) const;
  void reportNotice(const std::u16string& text) const;

  // Lines a handler adds to the reply's header before the generated ones.
  void addHeaderLine(std::string line) { handlerHeader_.push_back(std::move(line)); }

  ApiPrm prm_;
  std::string path_;

  int32_t status_ = kUnfinished;
  std::string body_;
  std::u16string message_;
  std::u16string trace_;
  std::u16string deviceName_;
  int32_t contentKind_ = 0;
  std::optional<RequestType> nextCommand_;
  std::optional<uint32_t> requestId_;
  std::optional<std::string> errorMessage_;

 private:
  void watch();

  std::atomic<bool> stop_{false};
  std::atomic<bool> timeout_{false};
  int64_t deadline_ = 0;
  std::string header_;
  std::vector<std::string> handlerHeader_;

  std::mutex watchMutex_;
  std::condition_variable watchWake_;
  bool ending_ = false;  // guarded by watchMutex_
  std::thread watchdog_;
};
