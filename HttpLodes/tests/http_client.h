// A plain HTTP/1.1 client over a loopback connection for tests: sends bytes
// exactly as given (so tests can send malformed or pipelined requests) and
// reads replies framed by Content-Length.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace httplodes_test {

struct HttpResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string head;                            // status line and header lines as received
  std::string body;

  std::string Header(const std::string& lower_name) const;
};

class HttpClient {
 public:
  // Connects to 127.0.0.1:`port`. Reads time out after `timeout_ms`.
  explicit HttpClient(uint16_t port, int timeout_ms = 10000);
  ~HttpClient();

  void Send(std::string_view bytes);
  // Reads one reply; throws std::runtime_error when the connection ends or
  // the time-out passes first.
  HttpResponse Read();
  // True when the server closed the connection (reads end of stream).
  bool ClosedByPeer();

  // Send(request) then Read().
  HttpResponse Exchange(std::string_view request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "<method> <target> HTTP/1.1" with Host, the extra header lines (each
// ended by CR LF), Content-Length when there is a body, and the body.
std::string MakeRequest(std::string_view method, std::string_view target,
                        std::string_view extra_headers = "", std::string_view body = "");

}  // namespace httplodes_test
