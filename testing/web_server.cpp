/*
 * Serves HTTP on a loopback port, optionally over TLS, one connection at a time on a thread of its
 * own. It records each request and answers with the current raw reply. The constructors set up the
 * TLS context, then Start opens the stop pipe and the listener and launches Serve. The destructor
 * writes to the stop pipe, which ends every wait in Serve, and joins the thread. Requests,
 * Connections and SetReply share state with that thread under mu_.
 */
#include "testing/web_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

extern char** environ;

namespace testing_support {
namespace {

// Bounds each wait for request bytes and, through SO_RCVTIMEO, the TLS handshake.
constexpr int kReadTimeoutMs = 5000;

struct CtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Waits until `fd` can be read or the stop pipe is written; false on stop
// or time-out.
bool WaitReadable(int fd, int stop_fd, int timeout_ms) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    const int ready = poll(fds, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    // A stop wins even when `fd` is also ready; a negative timeout waits without end.
    return ready > 0 && fds[1].revents == 0;
  }
}

}  // namespace

struct WebServer::Tls {
  std::unique_ptr<SSL_CTX, CtxFree> ctx;
};

std::string GzipForTest(const std::string& text) {
  z_stream z{};
  // windowBits 31 is 15 plus 16, which asks zlib for a gzip wrapper rather than a zlib one.
  deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size for this input, so the single Z_FINISH call below can
  // finish in this buffer.
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TestCertificate MakeTestCertificate(const std::string& dir) {
  TestCertificate certificate{dir + "/test-cert.pem", dir + "/test-key.pem"};
  std::vector<std::string> args = {"/usr/bin/openssl",
                                   "req",
                                   "-x509",
                                   "-newkey",
                                   "rsa:2048",
                                   "-nodes",
                                   "-days",
                                   "2",
                                   "-subj",
                                   "/CN=127.0.0.1",
                                   "-addext",
                                   "subjectAltName=IP:127.0.0.1,DNS:localhost",
                                   "-keyout",
                                   certificate.key_file,
                                   "-out",
                                   certificate.cert_file};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // waitpid is retried on EINTR; a failed spawn skips the wait and throws below.
  while (rc == 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("openssl could not make a test certificate");
  }
  return certificate;
}

WebServer::WebServer() { Start(); }

void WebServer::Start() {
  if (pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("WebServer: pipe2() failed");
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A zeroed address has port 0, so the kernel picks a free port, which getsockname then reads
  // back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 8) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("WebServer: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  reply_ = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  thread_ = std::thread(&WebServer::Serve, this);
}

// tls_ is filled before Start launches the thread, because Serve decides on TLS by whether tls_ is
// set.
WebServer::WebServer(const TestCertificate& certificate) : tls_(std::make_unique<Tls>()) {
  tls_->ctx.reset(SSL_CTX_new(TLS_server_method()));
  if (!tls_->ctx ||
      SSL_CTX_use_certificate_chain_file(tls_->ctx.get(), certificate.cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_->ctx.get(), certificate.key_file.c_str(),
                                  SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("WebServer: cannot load the test certificate");
  }
  Start();
}

WebServer::~WebServer() {
  if (thread_.joinable()) {
    (void)!write(stop_pipe_[1], "x", 1);
    thread_.join();
  }
  for (int fd : {listener_, stop_pipe_[0], stop_pipe_[1]}) {
    if (fd >= 0) close(fd);
  }
}

void WebServer::SetReply(std::string raw) {
  std::lock_guard<std::mutex> lock(mu_);
  reply_ = std::move(raw);
}

std::vector<WebServer::Request> WebServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

int WebServer::Connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_;
}

void WebServer::Serve() {
  // Stalled connections, held open and silent until the server stops while
  // later ones are served.
  struct Stalled {
    int fd;
    std::unique_ptr<SSL, SslFree> ssl;
    Stalled(int fd, std::unique_ptr<SSL, SslFree> ssl) : fd(fd), ssl(std::move(ssl)) {}
    // The moved-from element gets fd -1, so only one destructor closes the socket when the vector
    // grows.
    Stalled(Stalled&& other) noexcept
        : fd(std::exchange(other.fd, -1)), ssl(std::move(other.ssl)) {}
    ~Stalled() {
      if (fd >= 0) close(fd);
    }
  };
  std::vector<Stalled> stalled;
  for (;;) {
    if (!WaitReadable(listener_, stop_pipe_[0], -1)) return;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Counted before the TLS handshake, so a connection that fails it still counts.
      ++connections_;
    }
    std::unique_ptr<SSL, SslFree> ssl;
    if (tls_) {
      ssl.reset(SSL_new(tls_->ctx.get()));
      SSL_set_fd(ssl.get(), fd);
      timeval timeout{kReadTimeoutMs / 1000, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      // A failed handshake drops the connection without recording a request.
      if (SSL_accept(ssl.get()) != 1) {
        ERR_clear_error();
        close(fd);
        continue;
      }
    }
    auto receive = [&](char* buffer, int size) -> int {
      // Bytes already decrypted inside OpenSSL do not make the socket readable, so SSL_pending
      // lets them be read even when poll reports nothing.
      if (!WaitReadable(fd, stop_pipe_[0], kReadTimeoutMs) && (!ssl || SSL_pending(ssl.get()) == 0))
        return -1;
      return ssl ? SSL_read(ssl.get(), buffer, size) : static_cast<int>(recv(fd, buffer, size, 0));
    };
    auto transmit = [&](const std::string& bytes) {
      if (ssl) {
        (void)SSL_write(ssl.get(), bytes.data(), static_cast<int>(bytes.size()));
      } else {
        (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      }
    };

    std::string data;
    size_t head_end = std::string::npos;
    char buffer[4096];
    // Reads until the blank line that ends the head. A close, error, time-out or stop leaves
    // head_end at npos, and the request is then recorded with an empty head and body.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      const int n = receive(buffer, sizeof buffer);
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
    }
    Request request;
    if (head_end != std::string::npos) {
      // The head keeps the CR LF of its last line but not the blank line.
      request.head = data.substr(0, head_end + 2);
      size_t length = 0;
      for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
        const size_t at = request.head.find(name);
        if (at != std::string::npos)
          length = std::strtoul(request.head.c_str() + at + 17, nullptr, 10);
      }
      // Bytes that arrived after the blank line already belong to the body.
      request.body = data.substr(head_end + 4);
      while (request.body.size() < length) {
        const int n = receive(buffer, sizeof buffer);
        if (n <= 0) break;
        request.body.append(buffer, static_cast<size_t>(n));
      }
    }
    std::string reply;
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(request);
      reply = reply_;
    }
    // Set by SetReply(""): the socket, together with its TLS state, is moved into `stalled` rather
    // than closed.
    if (reply.empty()) {
      stalled.emplace_back(fd, std::move(ssl));
      continue;
    }
    transmit(reply);
    // The TLS close notice is sent once, without waiting for the client's.
    if (ssl) SSL_shutdown(ssl.get());
    close(fd);
  }
}

}  // namespace testing_support
