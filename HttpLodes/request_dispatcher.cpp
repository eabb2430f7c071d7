#include "HttpLodes/request_dispatcher.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <optional>

#include "HttpLodes/database_provider.h"

#include "platform/utf.h"

namespace httplodes {
namespace {

constexpr char kSwitchyardName[] = "Switchyard";
constexpr char kKestrelName[] = "LdxKestrel";

// The plug-ins count their deadline in whole seconds from when they start
// and look at it a few times a second: the host's wait for the database ends
// only once the deadline has passed for them too, so that they report the
// request's cancel rather than a busy database.
constexpr std::chrono::seconds kDeadlineGrace{2};

// The plug-ins' Plugin-Timeout: 0 when it is not a positive number of seconds.
int PluginTimeoutSeconds(Host* host) {
  KxLodestarPlugin::ISettings* settings = host != nullptr ? host->GetSettings() : nullptr;
  const char16_t* text = settings != nullptr ? settings->GetValue(u"Plugin-Timeout") : nullptr;
  if (text == nullptr) return 0;
  const std::string value = platform::Utf16ToUtf8(text);
  int seconds = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  return ec == std::errc() && end == value.data() + value.size() && seconds > 0 ? seconds : 0;
}

std::string ReplyText(KxLodestarPlugin::IObject* object) {
  const char16_t* text = object->GetResultText();
  return text != nullptr ? platform::Utf16ToUtf8(text) : std::string();
}

// Runs `object` on the request and reads its reply into `reply`, the body
// left where the object keeps it (`reply->body_view`); true when the reply
// is to be a plain-text one of its status and body: the object's own
// content type would describe a body it did not give.
bool Fill(KxLodestarPlugin::IObject* object, const HttpRequest& request, HttpReply* reply) {
  std::string path(request.path);
  std::string from = request.peer;
  if (request.raw.size() > static_cast<size_t>(INT_MAX)) {
    reply->status = 413;
    reply->body = "The request is larger than this server accepts.";
    return true;
  }
  object->Run(request.raw.data(), static_cast<int>(request.raw.size()), from.c_str(), path.c_str());
  reply->status = object->GetStatusCode();
  if (const char* header = object->GetResponseHeader(); header != nullptr) {
    reply->header_lines = header;
  }
  const unsigned char* content = object->GetResponseContent();
  int size = object->GetResponseContentSize();
  if (content != nullptr && size > 0) {
    reply->body_view =
        std::string_view(reinterpret_cast<const char*>(content), static_cast<size_t>(size));
    return false;
  }
  if (reply->status >= 400) {
    std::string text = ReplyText(object);
    if (!text.empty()) {
      reply->body = std::move(text);
      return true;
    }
  }
  return false;
}

// A request's object with the reply room it holds: the object gives its room
// back when deleted, on whichever thread drops the reply last.
struct OwnedObject {
  OwnedObject(PluginLibrary* library, KxLodestarPlugin::IObject* object)
      : library(library), object(object) {}
  OwnedObject(const OwnedObject&) = delete;
  OwnedObject& operator=(const OwnedObject&) = delete;
  ~OwnedObject() {
    const Host::AccountScope scope(&account);
    library->DeleteObject(object);
  }

  PluginLibrary* const library;
  KxLodestarPlugin::IObject* const object;
  Host::ReplyAccount account;
};

}  // namespace

HttpReply RequestDispatcher::RunObject(PluginLibrary* library, const HttpRequest& request) {
  KxLodestarPlugin::IObject* made = library->CreateObject();
  if (made == nullptr) {
    return PlainTextReply(500, library->name() + " could not create an object for the request.");
  }
  // The reply's bytes are the object's: it lives until they are sent.
  auto owned = std::make_shared<OwnedObject>(library, made);
  std::shared_ptr<KxLodestarPlugin::IObject> object(owned, made);
  // Listed while it runs, so that a stop can cancel it; it leaves the list
  // before it is deleted, never while its Cancel runs.
  {
    std::lock_guard lock(running_mu_);
    running_.push_back(object.get());
  }
  struct Unlist {
    RequestDispatcher* dispatcher;
    KxLodestarPlugin::IObject* object;
    ~Unlist() {
      std::lock_guard lock(dispatcher->running_mu_);
      auto& running = dispatcher->running_;
      running.erase(std::find(running.begin(), running.end(), object));
      if (running.empty()) dispatcher->none_running_.notify_all();
    }
  };
  HttpReply reply;
  bool plain = false;
  {
    const Unlist unlist{this, object.get()};
    const Host::AccountScope account(&owned->account);
    plain = Fill(object.get(), request, &reply);
  }
  if (plain) return PlainTextReply(reply.status, std::move(reply.body));
  if (!reply.body_view.empty()) reply.body_owner = std::move(object);
  return reply;
}

bool IsKestrelRequest(const HttpRequest& request) {
  return request.has_kestrel_type || request.path.starts_with("/kestrel/");
}

RequestDispatcher::RequestDispatcher(Host* host, Messenger* messenger, PluginLibrary* switchyard,
                                     PluginLibrary* kestrel)
    : host_(host), messenger_(messenger), switchyard_(switchyard), kestrel_(kestrel) {
  if (const int seconds = PluginTimeoutSeconds(host_); seconds > 0) {
    request_time_ = std::chrono::seconds(seconds) + kDeadlineGrace;
  }
}

HttpReply RequestDispatcher::Handle(const HttpRequest& request) {
  auto started = std::chrono::steady_clock::now();
  bool kestrel = IsKestrelRequest(request);
  PluginLibrary* library = kestrel ? kestrel_ : switchyard_;
  const char* route = kestrel ? kKestrelName : kSwitchyardName;
  int id = host_->NextRequestId();
  HttpReply reply;
  {
    Host::RequestScope scope(id, request.socket);
    std::optional<DatabaseProvider::RequestDeadline> deadline;
    if (request_time_.count() > 0) deadline.emplace(started + request_time_);
    try {
      reply = library != nullptr
                  ? RunObject(library, request)
                  : PlainTextReply(500, std::string(route) + " is not loaded on this server.");
    } catch (...) {
      // A plug-in must not throw across its boundary; one that does still
      // gets its connection answered.
      reply = PlainTextReply(500, std::string(route) + " failed while handling the request.");
      messenger_->Report(Messenger::Level::kError,
                         std::string(route) + " threw out of a request (id=" + std::to_string(id) + ")");
    }
  }
  if (log_requests_.load()) {
    auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    char line[64];
    snprintf(line, sizeof line, " status=%d time=%.3fms", reply.status,
             static_cast<double>(elapsed.count()) / 1000.0);
    std::string text = "request id=" + std::to_string(id) + " from=" + request.peer + " " +
                       std::string(request.method) + " " + std::string(request.path) +
                       " route=" + route + line;
    messenger_->Report(Messenger::Level::kInfo, text);
  }
  return reply;
}

void RequestDispatcher::CancelRunning() {
  // How often those still running are asked again.
  constexpr auto kAgain = std::chrono::milliseconds(100);
  std::unique_lock lock(running_mu_);
  while (!running_.empty()) {
    for (KxLodestarPlugin::IObject* object : running_) object->Cancel();
    none_running_.wait_for(lock, kAgain, [this] { return running_.empty(); });
  }
}

}  // namespace httplodes
