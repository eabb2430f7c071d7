// One route of the route file: requests whose path begins with `prefix` go to
// the library `library` with the path rewritten to begin with `target`.
// Plain value; the routes are only read once the router is loaded.
#pragma once

#include <memory>
#include <string>

#include "Switchyard/plugin_dll.h"

namespace Switchyard {

struct Route {
  std::string prefix;   // begins with "/"
  std::string target;   // begins with "/"
  std::string library;  // bare file name, as written in the file
  // Shared by every route that names the same library; empty when the
  // library was not loaded (such a route gives no object).
  std::shared_ptr<KxLodestarPlugin::PluginDLL> loader;
};

}  // namespace Switchyard
