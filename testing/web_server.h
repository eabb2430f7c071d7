// WebServer: a small HTTP/1.1 server on a free 127.0.0.1 port for tests of
// code that calls out to a web service, in plain or over TLS (OpenSSL, with
// a certificate MakeTestCertificate makes). Each connection gets the request
// head and body read, recorded, and the reply given in SetReply sent as raw
// bytes, then the connection is closed. An empty reply stalls: the
// connection stays open and silent until the server stops, while later
// connections are served.
//
// Connections are served one at a time on the server's thread; the
// destructor stops it. Thread-safe accessors.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct TestCertificate {
  std::string cert_file;  // PEM; also the CA file that trusts it
  std::string key_file;   // PEM
};

// `text` as one gzip member (RFC 1952), for replies with
// "Content-Encoding: gzip".
std::string GzipForTest(const std::string& text);

// A self-signed certificate for 127.0.0.1 and localhost, made in `dir` with
// the openssl program. Throws std::runtime_error when that fails.
TestCertificate MakeTestCertificate(const std::string& dir);

class WebServer {
 public:
  // Plain HTTP.
  WebServer();
  // HTTP over TLS with `certificate`.
  explicit WebServer(const TestCertificate& certificate);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  uint16_t port() const { return port_; }

  // The raw bytes answered to every later request; empty stalls.
  void SetReply(std::string raw);

  struct Request {
    std::string head;  // request line and header lines, CR LF each, without the empty line
    std::string body;  // as long as its Content-Length
  };
  std::vector<Request> Requests() const;
  // Connections accepted (TLS ones also when their handshake failed).
  int Connections() const;

 private:
  struct Tls;
  void Start();  // listens and starts the thread
  void Serve();

  std::unique_ptr<Tls> tls_;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;

  mutable std::mutex mu_;
  std::string reply_;              // guarded by mu_
  std::vector<Request> requests_;  // guarded by mu_
  int connections_ = 0;            // guarded by mu_
};

}  // namespace testing_support
