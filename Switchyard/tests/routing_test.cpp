/*
 * Tests the routing helpers. GetRequestPath takes the request target from raw request bytes,
 * MakeRouteKey cuts an absolute http or https URL down to its path, FindRoute picks a route by
 * prefix, and RewritePath swaps that prefix for the route's target.
 */
#include "Switchyard/routing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ldx/core/exception.h"

namespace Switchyard {
namespace {

// Only spaces split tokens, so a tab or a line break does not end the method token. A zero byte
// ends the scan, and the query from "?" on is dropped.
TEST(GetRequestPath, TakesTheTokenAfterTheFirstBlanksWithoutQuery) {
  struct Case {
    std::string request;
    std::string path;
  };
  const Case cases[] = {
      {"GET /a/b?c=1 HTTP/1.1\r\n", "/a/b"},
      {"POST /api/x HTTP/1.1\r\n\r\n", "/api/x"},
      {"GET    /spaced HTTP/1.1", "/spaced"},
      {"GET /only", "/only"},
      {"GET ?q", ""},
      {"GET", ""},
      {"", ""},
      {std::string("GET\0 /x HTTP/1.1", 16), ""},
      {std::string("GET /x\0yz HTTP/1.1", 18), "/x"},
      // Only blanks separate tokens, and the scan goes past the first line.
      {"GET\t/x HTTP/1.1\r\nHost: h", "HTTP/1.1\r\nHost:"},
      {"GET\r\nHost: h", "h"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetRequestPath(c.request), c.path) << "request: " << c.request;
  }
}

// The scheme is stripped only for http and https, in any case, and only when the port is numeric
// and the host is not empty. A bare host gives "/", and a bracketed IPv6 host is passed over
// whole, so its colons are not read as a port. Any other input is kept unchanged as the key.
TEST(MakeRouteKey, TakesThePathOfAnAbsoluteUrl) {
  struct Case {
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {"/old/x", "/old/x"},
      {"http://server:8080/old/x", "/old/x"},
      {"HTTPS://server/old", "/old"},
      {"http://server", "/"},
      {"http://[::1]:80/a", "/a"},
      {"http://[::1]/a", "/a"},
      {"http://server:port/x", "http://server:port/x"},
      {"http:///x", "http:///x"},
      {"unknown://server/x", "unknown://server/x"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeRouteKey(c.path), c.key) << "path: " << c.path;
}

// Matching is a case-sensitive byte prefix that ignores path segments, so /oldfoo matches /old.
// The first matching entry in table order wins even when a later one is longer: /a/b/c takes /a,
// not /a/b.
TEST(FindRoute, FirstPrefixInTableOrderWinsAndRewritesThePath) {
  const std::vector<Route> routes = {
      {"/old", "/new", "A.so", nullptr},
      {"/a", "/first", "A.so", nullptr},
      {"/a/b", "/second", "A.so", nullptr},
  };
  struct Case {
    const char* key;
    const char* rewritten;  // null: no route
  };
  const Case cases[] = {
      {"/old/x", "/new/x"}, {"/oldfoo", "/newfoo"}, {"/old", "/new"},      {"/ol", nullptr},
      {"/OLD/x", nullptr},  {"/a/b/c", "/first/b/c"}, {"/x/old", nullptr}, {"", nullptr},
  };
  for (const Case& c : cases) {
    const Route* route = FindRoute(routes, c.key);
    if (c.rewritten == nullptr) {
      EXPECT_EQ(route, nullptr) << "key: " << c.key;
    } else {
      ASSERT_NE(route, nullptr) << "key: " << c.key;
      EXPECT_EQ(RewritePath(*route, c.key), c.rewritten) << "key: " << c.key;
    }
  }
}

// A key shorter than the route's prefix makes RewritePath throw an exception with code 5050.
TEST(RewritePath, RefusesAKeyShorterThanThePrefix) {
  const Route route{"/long", "/x", "A.so", nullptr};
  try {
    RewritePath(route, "/lo");
    FAIL() << "no exception";
  } catch (const ldx::Exception& e) {
    EXPECT_EQ(e.code, 5050);
  }
}

}  // namespace
}  // namespace Switchyard
