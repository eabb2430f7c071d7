/*
 * Each HttpClient owns one blocking Boost.Asio socket and a Beast flat_buffer that lives as long
 * as the client. Bytes read past one reply stay in that buffer, so pipelined replies can be taken
 * one per Read. Send writes bytes exactly as given. Read parses one response into an HttpResponse.
 * ClosedByPeer looks for end of stream only when nothing is left buffered.
 */
#include "HttpLodes/tests/http_client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cctype>
#include <ostream>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace httplodes_test {

namespace asio = boost::asio;
namespace http = boost::beast::http;

struct HttpClient::Impl {
  asio::io_context context;
  asio::ip::tcp::socket socket{context};
  boost::beast::flat_buffer buffer;
};

// Returns an empty string for a missing header, so an absent header and an empty one look the same
// to tests.
std::string HttpResponse::Header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? "" : it->second;
}

HttpClient::HttpClient(uint16_t port, int timeout_ms) : impl_(std::make_unique<Impl>()) {
  impl_->socket.connect({asio::ip::make_address("127.0.0.1"), port});
  // SO_RCVTIMEO takes seconds and microseconds: 120000 ms gives {120, 0}, and 1500 ms gives {1,
  // 500000}.
  struct timeval timeout = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(impl_->socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

HttpClient::~HttpClient() = default;

void HttpClient::Send(std::string_view bytes) {
  asio::write(impl_->socket, asio::buffer(bytes.data(), bytes.size()));
}

HttpResponse HttpClient::Read() {
  http::response_parser<http::string_body> parser;
  // Raises Beast's body limit to 256 MiB so that large replies still parse.
  parser.body_limit(256 * 1024 * 1024);
  boost::system::error_code ec;
  http::read(impl_->socket, impl_->buffer, parser, ec);
  if (ec) throw std::runtime_error("reading the reply: " + ec.message());
  const auto& message = parser.get();
  HttpResponse response;
  response.status = static_cast<int>(message.result_int());
  for (const auto& field : message) {
    std::string name(field.name_string());
    // Only the map key is lower-cased; head keeps each name as the server sent it.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value(field.value());
    response.head += std::string(field.name_string()) + ": " + value + "\r\n";
    response.headers[name] = value;
  }
  response.body = message.body();
  return response;
}

bool HttpClient::ClosedByPeer() {
  // Bytes already buffered mean the server sent more, so the connection is not treated as closed.
  if (impl_->buffer.size() > 0) return false;
  char byte;
  boost::system::error_code ec;
  // Reads one byte. It is true only when no byte came and the error is end of stream or reset; a
  // byte that does arrive is consumed and lost.
  size_t n = impl_->socket.read_some(asio::buffer(&byte, 1), ec);
  return n == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
}

HttpResponse HttpClient::Exchange(std::string_view request) {
  Send(request);
  return Read();
}

std::string MakeRequest(std::string_view method, std::string_view target,
                        std::string_view extra_headers, std::string_view body) {
  std::string request;
  request.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  request.append(extra_headers);
  // POST always gets a Content-Length, even "Content-Length: 0" for an empty body; other methods
  // get one only when there is a body.
  if (!body.empty() || method == "POST") {
    request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  }
  request.append("\r\n").append(body);
  return request;
}

}  // namespace httplodes_test
