/*
 * Checks BuildReplyHead, which builds a reply head from a status, the plug-in's header lines, a
 * body length and flags for keep-alive and HTTP/1.0. Per these cases, the host writes its own
 * Content-Length, drops the plug-in's length and Transfer-Encoding, keeps only well-formed lines
 * and turns an unknown status into 500.
 */
#include "HttpLodes/http_message.h"

#include <gtest/gtest.h>

namespace httplodes {
namespace {

TEST(BuildReplyHeadTest, HostOwnsTheFraming) {
  struct Case {
    int status;
    std::string lines;
    bool keep_alive;
    bool http10;
    std::string head;
  } cases[] = {
      {200, "Content-Type: text/xml\r\n", true, false,
       "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 5\r\n\r\n"},
      {200, "A: 1", true, false, "HTTP/1.1 200 OK\r\nA: 1\r\nContent-Length: 5\r\n\r\n"},
      {412, "X-Korvex-Next-Command: postSettings\r\ncontent-length: 1\r\nTransfer-Encoding: chunked\r\n",
       false, false,
       "HTTP/1.1 412 Precondition Failed\r\nX-Korvex-Next-Command: postSettings\r\n"
       "Content-Length: 5\r\nConnection: close\r\n\r\n"},
      {200, "\r\n\r\nInjected: 1\r\nbad line\nConnection : keep-alive\n:x\n", true, true,
       "HTTP/1.1 200 OK\r\nInjected: 1\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\n"},
      {42, "", true, false, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 5\r\n\r\n"},
  };
  for (const Case& c : cases) {
    // Every case passes body length 5. keep_alive false adds "Connection: close", and keep-alive
    // over HTTP/1.0 adds "Connection: keep-alive".
    EXPECT_EQ(BuildReplyHead(c.status, c.lines, 5, c.keep_alive, c.http10), c.head) << c.lines;
  }
}

}  // namespace
}  // namespace httplodes
