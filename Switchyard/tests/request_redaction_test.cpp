/*
 * Tests RedactCredentials. It returns the request with the values of Authorization,
 * Proxy-Authorization and Cookie header lines replaced by "[redacted]", or nothing when no such
 * line is found.
 */
#include "Switchyard/request_redaction.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Switchyard {
namespace {

// Header names match in any case and allow blanks before the colon, but only whole names count:
// X-Authorization and Cookies stay as they are. A redacted value also drops its folded
// continuation lines. The search stops at the first empty line, and a value cut off at the end of
// the input is still hidden.
TEST(RedactCredentials, HidesCredentialValuesOfTheHeaderSectionOnly) {
  struct Case {
    std::string request;
    std::optional<std::string> logged;  // nothing: logged as it is
  };
  // The zero-byte case gives explicit lengths so the byte is part of the string: "[redacted]"
  // replaces the one-byte "k", adding 9 bytes, so 38 + 9 = 47.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\nbody", std::nullopt},
      {"GET /x HTTP/1.1\r\nAuthorization: Basic dXNlcjpwdw==\r\nHost: h\r\n\r\nbody",
       "GET /x HTTP/1.1\r\nAuthorization: [redacted]\r\nHost: h\r\n\r\nbody"},
      {"GET / HTTP/1.1\ncookie:s=1; t=2\nPROXY-AUTHORIZATION : Basic x\n",
       "GET / HTTP/1.1\ncookie: [redacted]\nPROXY-AUTHORIZATION : [redacted]\n"},
      {"GET / HTTP/1.1\r\nCookie: s=1", "GET / HTTP/1.1\r\nCookie: [redacted]"},
      // The request line and the body are kept byte for byte.
      {"GET /Authorization:x HTTP/1.1\r\n\r\nCookie: body", std::nullopt},
      {"POST / HTTP/1.1\r\nCookie: a\r\n\r\nAuthorization: b",
       "POST / HTTP/1.1\r\nCookie: [redacted]\r\n\r\nAuthorization: b"},
      {std::string("GET / HTTP/1.1\r\nAuthorization: k\r\n\r\n\0bin", 38),
       std::string("GET / HTTP/1.1\r\nAuthorization: [redacted]\r\n\r\n\0bin", 47)},
      {"GET / HTTP/1.1\r\nX-Authorization: k\r\nCookies: c\r\n", std::nullopt},
      {"", std::nullopt},
      // Folded lines continue the credential; the next header line is kept.
      {"GET / HTTP/1.1\r\nAuthorization: Basic\r\n dXNlcjpw\r\n\tZA==\r\nHost: h\r\n\r\n b",
       "GET / HTTP/1.1\r\nAuthorization: [redacted]\r\nHost: h\r\n\r\n b"},
      {"GET / HTTP/1.1\nCookie: a\n b\nX: 1\n Y\n\n", "GET / HTTP/1.1\nCookie: [redacted]\nX: 1\n Y\n\n"},
      {"GET / HTTP/1.1\r\nCookie: a\r\n secret", "GET / HTTP/1.1\r\nCookie: [redacted]"},
  };
  for (const Case& c : cases) {
    // Comparing optionals checks that nothing at all was changed, not only that the text came out
    // equal.
    EXPECT_EQ(RedactCredentials(c.request), c.logged) << "request: " << c.request;
  }
}

}  // namespace
}  // namespace Switchyard
