#include "LdxComApi/apiDelegate/qvr_request.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <optional>
#include <stdexcept>

#include "LdxComApi/apiDelegate/error_codes.h"
#include "LdxComApi/apiDelegate/ungzip.h"
#include "ldx/plugin/base/errors.h"
#include "platform/utf.h"

namespace comapi {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr int kPollMs = 200;

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl makes its connection without close-on-exec: a program the host
// starts meanwhile would keep the remote's connection open.
curl_socket_t OpenSocket(void*, curlsocktype, curl_sockaddr* address) {
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

[[noreturn]] void Fail(int32_t code, const std::string& text) {
  throw ldx::ApiErrorException(code, platform::Utf8ToUtf16(text));
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// What the callbacks gather of the reply.
struct Exchange {
  long status = 0;
  std::string content_type;
  bool gzip = false;
  std::vector<unsigned char>* body = nullptr;
  std::optional<Ungzip> inflater;
  int32_t refused = 0;  // the code that made the write callback stop the transfer
  std::optional<size_t> content_length;  // of the body as sent
  bool reserved = false;
  const std::function<bool(size_t)>* hold_room = nullptr;
  bool room_held = false;
};

// The most the decoded body can reach.
size_t BodyBound(const Exchange& x) {
  return x.gzip || !x.content_length ? delegate_error::kMaxReplyBytes
                                     : std::min(*x.content_length, delegate_error::kMaxReplyBytes);
}

// Before the body grows to `size`: past the unheld part, room for all of it
// is held first. No exception may leave a libcurl callback: a refusal is
// recorded and the transfer stopped.
bool BeforeGrowth(Exchange& x, size_t size) {
  if (x.room_held || size <= delegate_error::kUnheldReplyBytes) return true;
  x.room_held = true;
  if (x.hold_room == nullptr || !*x.hold_room || (*x.hold_room)(BodyBound(x))) return true;
  x.refused = delegate_error::kAborted;
  return false;
}

// Room for the whole decoded body before its first byte: a body grown by
// doubling holds its old and new buffers at once (96 MiB for one reply at
// the cap), and buffers freed below glibc's mmap ceiling stay with the
// process. Reserved pages cost no memory until written, and a buffer this
// large goes back to the system when freed.
void ReserveBody(Exchange& x) {
  if (x.reserved) return;
  x.reserved = true;
  const size_t room = BodyBound(x);
  if (x.body->capacity() < room) x.body->reserve(room);
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.starts_with("HTTP/")) {
    // A new status line (after a 100 Continue, say) starts the header over.
    const size_t blank = line.find(' ');
    x.status = blank == std::string::npos ? 0 : std::strtol(line.c_str() + blank + 1, nullptr, 10);
    x.content_type.clear();
    x.gzip = false;
    x.content_length.reset();
    return size * count;
  }
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return size * count;
  const std::string name = Lower(line.substr(0, colon));
  const size_t start = line.find_first_not_of(" \t", colon + 1);
  const std::string value = start == std::string::npos ? std::string() : line.substr(start);
  if (name == "content-type") x.content_type = value;
  if (name == "content-encoding") x.gzip = Lower(value) == "gzip";
  if (name == "content-length") {
    size_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error == std::errc() && end == value.data() + value.size()) x.content_length = length;
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  if (x.status != 200) return 0;  // nothing of it is passed on
  ReserveBody(x);
  if (x.gzip) {
    if (!x.inflater) {
      x.inflater.emplace(x.body, delegate_error::kMaxReplyBytes,
                         [&x](size_t size) { return BeforeGrowth(x, size); });
    }
    if (!x.inflater->write(reinterpret_cast<const uint8_t*>(data), length)) {
      if (x.refused == 0) {
        x.refused = x.inflater->tooLarge() ? delegate_error::kTooLarge : delegate_error::kBadGzip;
      }
      return 0;
    }
    return length;
  }
  if (x.body->size() + length > delegate_error::kMaxReplyBytes) {
    x.refused = delegate_error::kTooLarge;
    return 0;
  }
  if (!BeforeGrowth(x, x.body->size() + length)) return 0;
  x.body->insert(x.body->end(), data, data + length);
  return length;
}

}  // namespace

QvrRequest::QvrRequest() : multi_(curl_multi_init()) {
  if (multi_ == nullptr) throw std::runtime_error("curl_multi_init failed");
}

QvrRequest::~QvrRequest() { curl_multi_cleanup(multi_); }

void QvrRequest::wake() { curl_multi_wakeup(multi_); }

void QvrRequest::SendRequest(const Target& target, const std::function<void()>& check_abort,
                             const std::function<bool(size_t bytes)>& hold_room,
                             std::vector<unsigned char>* body, std::string* content_type) {
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) Fail(delegate_error::kTransport, "curl_easy_init failed");
  Exchange exchange;
  exchange.body = body;
  exchange.hold_room = &hold_room;
  body->clear();
  content_type->clear();

  const std::string url = std::string(target.tls ? "https" : "http") + "://" + target.host + ":" +
                          std::to_string(target.port) + target.path;
  char error[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, target.tls ? "https" : "http");
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!target.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, target.ca_file.c_str());
  curl_easy_setopt(e, CURLOPT_USERAGENT, "LdxComApi");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  std::unique_ptr<curl_slist, ListFree> headers(
      curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
  if (headers) {
    // libcurl's own Accept line is dropped: nothing but the Part's lines.
    if (curl_slist* grown = curl_slist_append(headers.get(), "Accept:")) {
      (void)headers.release();
      headers.reset(grown);
    }
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  if (target.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, 0L);
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &exchange);

  if (curl_multi_add_handle(multi_, e) != CURLM_OK)
    Fail(delegate_error::kTransport, "curl_multi_add_handle failed");
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi_, e};

  CURLcode result = CURLE_OK;
  for (int running = 1; running != 0;) {
    check_abort();
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
      Fail(delegate_error::kTransport, "curl_multi_perform failed");
    }
    if (running != 0) curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
  }
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == e) result = message->data.result;
  }

  if (exchange.refused == delegate_error::kAborted) {
    check_abort();
    // No room, and no wait for it allowed: answered as a late forward.
    throw ldx::TimeoutException(delegate_error::kAborted);
  }
  if (exchange.refused == delegate_error::kTooLarge) {
    Fail(delegate_error::kTooLarge, "the reply is larger than 64 MiB");
  }
  if (exchange.refused == delegate_error::kBadGzip)
    Fail(delegate_error::kBadGzip, "broken gzip body");
  if (exchange.status != 0 && exchange.status != 200) {
    Fail(delegate_error::kRemoteStatus, "remote status " + std::to_string(exchange.status));
  }
  if (result != CURLE_OK) {
    Fail(delegate_error::kTransport, error[0] != '\0' ? error : curl_easy_strerror(result));
  }
  if (exchange.gzip && !(exchange.inflater && exchange.inflater->finish())) {
    Fail(delegate_error::kBadGzip, "broken gzip body");
  }
  *content_type = exchange.content_type;
}

}  // namespace comapi
