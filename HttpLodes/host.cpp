#include "HttpLodes/host.h"

#include "platform/utf.h"

namespace httplodes {
namespace {

thread_local int tls_request_id = 0;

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

Host::RequestScope::RequestScope(int id) : previous_(tls_request_id) { tls_request_id = id; }

Host::RequestScope::~RequestScope() { tls_request_id = previous_; }

}  // namespace httplodes
