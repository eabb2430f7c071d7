// App: what one loaded router holds. Its three own libraries (the network
// logger's, the browser's and the client API's) and the routes of its route
// file with their libraries.
//
// Destruction order is part of the design: the routes go first (a route
// library is released with the last route that names it), then the client
// API, browser and network-logger libraries, in this order.
//
// Thread-safety: loaded on one thread; afterwards only read (the loaders'
// Create is thread-safe), from any number of request threads.
#pragma once

#include <string>
#include <vector>

#include "Switchyard/plugin_dll.h"
#include "Switchyard/route.h"
#include "kxlodestar/plugin.h"

namespace Switchyard {

class App {
 public:
  // Loads the own libraries from `folder` (absolute, UTF-8, no trailing "/"),
  // then the route file "Switchyard.ini" in it. Raises ldx::Exception 5002,
  // 5003 or 5004 with the loader's result as sub-code, or a route file code;
  // what was loaded before the error stays loaded, and `unloaded` says what
  // the error left out.
  void Load(const std::string& folder, KxLodestarPlugin::IHost* host);

  // What a failed Load left out, one line each for the operator: the
  // library that failed (kept or not), then every library after it, each
  // with what goes unanswered. Empty after a Load that succeeded.
  std::vector<std::string> unloaded;

  KxLodestarPlugin::PluginDLL finchw;
  KxLodestarPlugin::PluginDLL browser;
  KxLodestarPlugin::PluginDLL comapi;
  std::vector<Route> routes;
};

}  // namespace Switchyard
