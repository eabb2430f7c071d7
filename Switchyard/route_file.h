// The route file "Switchyard.ini" beside the router library: one route per
// line, "<prefix> <target> <library>", fields separated by blanks or TABs;
// blank lines and lines beginning with "#" are skipped; words after the
// third field are ignored. Written by the operator, read once at load time.
//
// Every function raises ldx::Exception with the codes of error_codes.h.
// Thread-safety: called only while the router loads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Switchyard/route.h"
#include "kxlodestar/plugin.h"

namespace Switchyard {

// The route of one line (without its line ending), or nothing for a line to
// skip. The library name must be a bare file name. Raises 5031 to 5037.
std::optional<Route> ParseRouteLine(std::string line);

// True when the route file at `path` holds a line other than blank lines and
// comments (a route, or a line that is none), or cannot be read; false when
// there is no file. Never raises.
bool RouteFileHasLines(const std::string& path);

// Reads the route file at `path` into `routes` and loads its libraries from
// `folder`. Without a file nothing happens. Raises 5020 (null host), 5021
// (unreadable file), a line's code, or 5040 from LoadRouteDlls. The routes
// read before an error stay in `routes`.
void LoadRouteFile(const std::string& path, const std::string& folder,
                   KxLodestarPlugin::IHost* host, std::vector<Route>* routes);

// Loads the library of each route from `folder`, once per distinct name
// (compared byte by byte). A library that does not initialise raises 5040
// with the loader's result as sub-code; the routes before it keep theirs.
void LoadRouteDlls(const std::string& folder, KxLodestarPlugin::IHost* host,
                   std::vector<Route>* routes);

}  // namespace Switchyard
