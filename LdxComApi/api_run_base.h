// The base of every API handler: what the plug-in object hands one request's
// handler (run parameters, reply buffers, gzip flag), the cancel flag and
// the deadline, and the checkpoint that ends a cancelled or late run.
//
// A handler is made per request by ApiRunFactory, given its buffers, flag
// and deadline by LdxComApiPluginObject, run once on the request's thread
// and destroyed with the object. Cancel may set the cancel flag from any
// other thread; everything else belongs to the request's thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LdxComApi/ldx_com_api_plugin_option.h"
#include "kxlodestar/plugin.h"
#include "ldx/core/database.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/http/plugin_run_arg_parser.h"

namespace comapi {

// What a handler gets of its request.
class ApiRunPrm {
 public:
  virtual ~ApiRunPrm() = default;

  KxLodestarPlugin::IMessenger::From* sender = nullptr;  // not owned; may be null
  const LdxComApiPluginOption* option = nullptr;         // not owned; may be null
  std::shared_ptr<ldx::PluginRunArgParser> request;      // parsed
  std::string url;                                       // as Run received it
};

class ApiRunBase {
 public:
  ApiRunBase() = default;
  virtual ~ApiRunBase();
  ApiRunBase(const ApiRunBase&) = delete;
  ApiRunBase& operator=(const ApiRunBase&) = delete;

  // Seconds the run may take: Plugin-Timeout unless a handler says other.
  virtual int getTimeout() const;
  // Performs the request: writes header, body and message. Throws the
  // ldx::Exception family for failures.
  virtual void DoRun() = 0;
  // Called after the cancel flag was set; from Cancel's thread.
  virtual void onCancel() {}
  // Whether a failure of DoRun ends the request (true) or is swallowed.
  virtual bool isFatal(const ldx::Exception&) const { return true; }

  // Throws ldx::CancelException(code) when the cancel flag is set, else
  // ldx::TimeoutException(code) when now is past the deadline.
  void checkAbort(int32_t code) const;
  // The cancel flag is set or now is past the deadline.
  bool aborted() const;

  // Holds `bytes` in all of the host's memory budget for the reply, from
  // before it is built until the handler is destroyed (after the host sent
  // the reply). Growing waits for room; less gives back the rest at once.
  // False when the run was cancelled or passed its deadline while it
  // waited, or when the host allowed no wait (too many requests wait for
  // room already); holdReplyMemory then throws as checkAbort(code), or as
  // the deadline would.
  bool waitForReplyMemory(size_t bytes);
  void holdReplyMemory(size_t bytes, int32_t code);

  // The wait for reply room ended because the client had left: the
  // request ends as late, and its report says the client left.
  bool clientLeft() const { return client_left_; }

  // Gives back what is held beyond `bytes`; never waits, so a reply that
  // came out larger than its estimate is not held up once it is built.
  void keepReplyMemory(size_t bytes);

  // The reply target, set by the plug-in object before DoRun.
  ldx::Database::CancelFlag cancelFlag{false};
  int64_t deadline = 0;  // seconds since 1970
  ApiRunPrm prm;
  bool gzip = false;
  std::string* header = nullptr;               // not owned
  std::vector<unsigned char>* body = nullptr;  // not owned
  // Not owned; may be null. A body built as one text and handed over whole
  // (FinishTextResult), given in place of *body while it is not empty.
  std::string* textBody = nullptr;
  std::u16string message;  // reported as Info after a successful run

 protected:
  // The host; throws ldx::Exception `code` when there is none.
  KxLodestarPlugin::IHost* host(int32_t code) const;
  // The connection the host lends this thread; throws 1403 without one.
  sqlite3* database() const;
  // The request body, valid while the request's bytes are (during Run);
  // empty without a request.
  std::string_view requestBody() const;

 private:
  size_t reply_memory_ = 0;  // held of the host's budget
  bool client_left_ = false;
};

// "Access-Control-Allow-Origin: *", CRLF, "Access-Control-Allow-Headers: *",
// CRLF, "Content-Type: application/json": the header of every reply that is
// not gzip-compressed, without a final CRLF.
extern const char kPlainJsonHeader[];

}  // namespace comapi
