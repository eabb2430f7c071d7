// QvrRequest: the one remote exchange of a forwarding request, over
// libcurl's easy interface driven on the request's own thread. It sends the
// method and the remote path with only the user agent "LdxComApi" and
// "Content-Type: application/x-www-form-urlencoded" (no body, nothing of the
// client's request), follows no redirect, checks certificates, and keeps
// the remote's status, its Content-Type and its body, decoded when the
// remote sent it gzip-encoded.
//
// Thread-safety: SendRequest runs on the request's thread; wake() may be
// called from any thread while the object lives (it makes the waiting
// transfer look at the abort check at once).
#pragma once

#include <curl/curl.h>

#include <functional>
#include <string>
#include <vector>

namespace comapi {

class QvrRequest {
 public:
  struct Target {
    bool tls = true;
    std::string host;  // as it goes into the URL
    int port = 443;
    std::string path;     // from its first "/", the query included
    std::string method;   // "GET" or "POST"
    std::string ca_file;  // empty: the system's store
  };

  QvrRequest();
  ~QvrRequest();
  QvrRequest(const QvrRequest&) = delete;
  QvrRequest& operator=(const QvrRequest&) = delete;

  // Runs the exchange with `target`. `check_abort` is called while the
  // transfer waits (at least every 200 ms, and at once after wake()) and
  // ends it by throwing. `hold_room` is called once, before the body
  // (decoded) grows past kUnheldReplyBytes, with the most it may reach; it
  // may wait, and false ends the transfer, then ended by check_abort (or
  // with ldx::TimeoutException 201724, as a late forward). Fills `*body` (at most kMaxReplyBytes) and
  // `*content_type` (the remote's value, empty without one). Throws
  // ldx::ApiErrorException 201720 (transport, with libcurl's text), 201721
  // (status other than 200), 201722 (broken gzip body), 201723 (too large).
  void SendRequest(const Target& target, const std::function<void()>& check_abort,
                   const std::function<bool(size_t bytes)>& hold_room,
                   std::vector<unsigned char>* body, std::string* content_type);

  void wake();

 private:
  CURLM* multi_;
};

}  // namespace comapi
