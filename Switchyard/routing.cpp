/*
 * Turns a raw request into a route lookup. GetRequestPath takes the target out of the request
 * line, MakeRouteKey reduces an absolute URL to its path, FindRoute picks the first route whose
 * prefix starts the key, and RewritePath swaps that prefix for the route's target. Each function
 * works only on its arguments and keeps no state.
 */
#include "Switchyard/routing.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "Switchyard/error_codes.h"
#include "ldx/core/exception.h"

namespace Switchyard {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           // Both sides are lower-cased, so "HTTP" matches "http".
           return std::tolower(x) == std::tolower(y);
         });
}

// The schemes an absolute request target may name; any other text is
// matched as written.
bool IsKnownScheme(std::string_view scheme) {
  static constexpr std::array<std::string_view, 5> kSchemes = {"http", "https", "ftp", "gopher",
                                                               "file"};
  return std::any_of(kSchemes.begin(), kSchemes.end(),
                     [&](std::string_view known) { return EqualsIgnoringCase(scheme, known); });
}

}  // namespace

std::string GetRequestPath(std::string_view request) {
  // Anything after the first NUL byte is ignored.
  const std::size_t end = std::min(request.find('\0'), request.size());
  const std::string_view text = request.substr(0, end);
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return {};
  const std::size_t begin = text.find_first_not_of(' ', blank);
  if (begin == std::string_view::npos) return {};
  // When no blank follows the token, find gives npos and substr takes the rest of the text; "GET
  // /a?b=1 HTTP/1.1" gives "/a".
  std::string_view token = text.substr(begin, text.find(' ', begin) - begin);
  return std::string(token.substr(0, token.find('?')));
}

std::string MakeRouteKey(const std::string& path) {
  const std::size_t scheme_end = path.find("://");
  if (scheme_end == std::string::npos || !IsKnownScheme(std::string_view(path).substr(0, scheme_end))) {
    return path;
  }
  const std::size_t server_begin = scheme_end + 3;
  // The authority runs from after "://" to the first slash, or to the end when there is none.
  const std::size_t object_begin = std::min(path.find('/', server_begin), path.size());
  const std::string_view authority =
      std::string_view(path).substr(server_begin, object_begin - server_begin);
  // A bracketed IPv6 address holds colons of its own.
  const std::size_t port_colon = authority.ends_with(']') ? std::string_view::npos : authority.rfind(':');
  const std::string_view server = authority.substr(0, port_colon);
  if (server.empty()) return path;
  if (server.size() != authority.size()) {
    const std::string_view port = authority.substr(server.size() + 1);
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return path;
    }
  }
  return object_begin < path.size() ? path.substr(object_begin) : std::string("/");
}

const Route* FindRoute(const std::vector<Route>& routes, const std::string& key) {
  for (const Route& route : routes) {
    // The first match wins, so a shorter prefix listed earlier takes requests that a longer one
    // further down would also match.
    if (key.starts_with(route.prefix)) return &route;
  }
  return nullptr;
}

std::string RewritePath(const Route& route, const std::string& key) {
  if (key.size() < route.prefix.size()) throw ldx::Exception(kErrorRewriteShortKey, 0);
  // With prefix "/api" and target "/v2", the key "/api/x" becomes "/v2/x".
  return route.target + key.substr(route.prefix.size());
}

}  // namespace Switchyard
