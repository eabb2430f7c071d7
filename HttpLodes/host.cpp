#include "HttpLodes/host.h"

#include <algorithm>

#include "platform/utf.h"

namespace httplodes {
namespace {

thread_local int tls_request_id = 0;

// A reply this small costs less than the wait: it is counted, never held up.
constexpr std::uint64_t kSmallReplyBytes = 4 * 1024 * 1024;

}  // namespace

Host::Host(KxLodestarPlugin::ISettings* settings, KxLodestarPlugin::IMessenger* messenger,
           KxLodestarPlugin::ILog* log, KxLodestarPlugin::IDatabase* database)
    : settings_(settings), messenger_(messenger), log_(log), database_(database) {}

int Host::NextRequestId() {
  return static_cast<int>(next_id_.fetch_add(1, std::memory_order_relaxed) % 0x7FFFFFFFu) + 1;
}

int Host::GetId() { return tls_request_id != 0 ? tls_request_id : NextRequestId(); }

void Host::AddPluginVersion(const char16_t* text) {
  if (text == nullptr) return;
  std::string version = platform::Utf16ToUtf8(text);
  std::lock_guard<std::mutex> lock(mu_);
  versions_.push_back(std::move(version));
}

std::vector<std::string> Host::PluginVersions() const {
  std::lock_guard<std::mutex> lock(mu_);
  return versions_;
}

bool Host::TakeReplyMemory(std::uint64_t bytes, int wait_ms) {
  if (reply_budget_ == nullptr) return true;
  if (bytes < kSmallReplyBytes) {
    reply_budget_->Add(bytes);
    return true;
  }
  return reply_budget_->Take(bytes, reply_limit_, std::chrono::milliseconds(std::max(wait_ms, 0)));
}

void Host::GiveReplyMemory(std::uint64_t bytes) {
  if (reply_budget_ != nullptr) reply_budget_->Give(bytes);
}

Host::RequestScope::RequestScope(int id) : previous_(tls_request_id) { tls_request_id = id; }

Host::RequestScope::~RequestScope() { tls_request_id = previous_; }

}  // namespace httplodes
