// How the router finds where a request goes: the request path, the key it is
// matched by, the route whose prefix the key begins with, and the path the
// target library receives. Pure functions over the request bytes and the
// route table; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Switchyard/route.h"

namespace Switchyard {

// The request target of the request line, without its query: the token after
// the first run of blanks, up to the next blank, NUL byte or the end, cut at
// its first "?". Empty when the bytes hold no blank or a NUL comes first.
// Only blanks separate tokens.
std::string GetRequestPath(std::string_view request);

// The key routes are matched by: for an absolute URL of a known scheme
// ("http://server:port/a/b") its path ("/a/b"), otherwise `path` itself.
std::string MakeRouteKey(const std::string& path);

// The first route, in table order, whose prefix begins `key` byte for byte;
// null when none does.
const Route* FindRoute(const std::vector<Route>& routes, const std::string& key);

// The route's target followed by the rest of `key` after the prefix.
// Raises ldx::Exception 5050 when `key` is shorter than the prefix.
std::string RewritePath(const Route& route, const std::string& key);

}  // namespace Switchyard
