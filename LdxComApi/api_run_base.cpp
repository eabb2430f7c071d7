#include "LdxComApi/api_run_base.h"

#include <ctime>

#include "ldx/plugin/base/errors.h"
#include "ldx/plugin/db/lent_connection.h"
#include "ldx/plugin/options/error_codes.h"

namespace comapi {

const char kPlainJsonHeader[] =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Headers: *\r\n"
    "Content-Type: application/json";

int ApiRunBase::getTimeout() const {
  return prm.option != nullptr ? prm.option->timeoutSeconds() : 0;
}

namespace {

// Each wait for room ends this soon, so that a cancel or the deadline is
// seen while the reply waits.
constexpr int kReplyMemoryWaitMs = 200;

}  // namespace

ApiRunBase::~ApiRunBase() { waitForReplyMemory(0); }

void ApiRunBase::checkAbort(int32_t code) const {
  if (cancelFlag.load()) throw ldx::CancelException(code);
  if (static_cast<int64_t>(std::time(nullptr)) > deadline) throw ldx::TimeoutException(code);
}

bool ApiRunBase::aborted() const {
  return cancelFlag.load() || static_cast<int64_t>(std::time(nullptr)) > deadline;
}

bool ApiRunBase::waitForReplyMemory(size_t bytes) {
  KxLodestarPlugin::IHost* h = prm.option != nullptr ? prm.option->host() : nullptr;
  if (h == nullptr || bytes == reply_memory_) return true;  // no host: no budget
  if (bytes <= reply_memory_) {
    h->GiveReplyMemory(reply_memory_ - bytes);
    reply_memory_ = bytes;
    return true;
  }
  for (;;) {
    const int taken = h->TakeReplyMemoryOrRefuse(bytes - reply_memory_, kReplyMemoryWaitMs);
    if (taken == KxLodestarPlugin::IHost::kReplyMemoryTaken) break;
    // Refused: enough requests wait already, and this one ends now rather
    // than keep a thread the others need, or its client has left.
    if (taken == KxLodestarPlugin::IHost::kReplyMemoryRefused) {
      client_left_ = h->ClientLeft();
      return false;
    }
    if (taken != KxLodestarPlugin::IHost::kReplyMemoryLater || aborted()) return false;
  }
  reply_memory_ = bytes;
  return true;
}

void ApiRunBase::keepReplyMemory(size_t bytes) {
  if (bytes < reply_memory_) waitForReplyMemory(bytes);
}

void ApiRunBase::holdReplyMemory(size_t bytes, int32_t code) {
  if (waitForReplyMemory(bytes)) return;
  checkAbort(code);
  throw ldx::TimeoutException(code);
}

KxLodestarPlugin::IHost* ApiRunBase::host(int32_t code) const {
  KxLodestarPlugin::IHost* h = prm.option != nullptr ? prm.option->host() : nullptr;
  if (h == nullptr) throw ldx::Exception(code, 0);
  return h;
}

sqlite3* ApiRunBase::database() const {
  return ldx::Database::LentConnection(host(ldx::option_error::kNoHostForDatabase));
}

std::string_view ApiRunBase::requestBody() const {
  return prm.request != nullptr ? prm.request->body() : std::string_view();
}

}  // namespace comapi
