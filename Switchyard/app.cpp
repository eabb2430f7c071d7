#include "Switchyard/app.h"

#include <iterator>
#include <set>

#include "Switchyard/error_codes.h"
#include "Switchyard/route_file.h"
#include "ldx/core/exception.h"
#include "platform/utf.h"

namespace Switchyard {
namespace {

constexpr char kRouteFileName[] = "Switchyard.ini";

// The router's own libraries in their load order, each with what its
// requests get while it is not there (no object: the reply is 500).
struct OwnLibrary {
  const char* file;
  KxLodestarPlugin::PluginDLL App::*loader;
  int32_t error_code;
  const char* without;
};

constexpr OwnLibrary kOwnLibraries[] = {
    {"LdxFinchw.so", &App::finchw, kErrorLoadFinchw,
     "the network loggers' posts are answered with 500"},
    {"LdxBrowser.so", &App::browser, kErrorLoadBrowser, "the browser pages are answered with 500"},
    {"LdxComApi.so", &App::comapi, kErrorLoadComApi, "the client API is answered with 500"},
};

// The prefixes of the routes that name `library`, joined by blanks.
std::string PrefixesOf(const std::vector<Route>& routes, const std::string& library) {
  std::string prefixes;
  for (const Route& route : routes) {
    if (route.library != library) continue;
    if (!prefixes.empty()) prefixes += ' ';
    prefixes += route.prefix;
  }
  return prefixes;
}

}  // namespace

void App::Load(const std::string& folder, KxLodestarPlugin::IHost* host) {
  unloaded.clear();
  // The first library that fails stops the loading: an operator reads from
  // these lines which parts of the server are down, and why.
  for (auto own = std::begin(kOwnLibraries); own != std::end(kOwnLibraries); ++own) {
    KxLodestarPlugin::PluginDLL& loader = this->*own->loader;
    const int32_t result =
        loader.Initialize(platform::Utf8ToUtf16(folder + "/" + own->file).c_str(), host);
    if (result == 0) continue;
    // A library whose own start failed stays loaded and gets its requests.
    unloaded.push_back(std::string(own->file) +
                       (loader.IsLoaded() ? " stays loaded and answers what it can"
                                          : std::string(" is not loaded: ") + own->without));
    const std::string because = std::string(" not loaded because ") + own->file + " failed";
    for (auto next = own + 1; next != std::end(kOwnLibraries); ++next) {
      unloaded.push_back(next->file + because + ": " + next->without);
    }
    // A route file without routes (as the run command lays it out) leaves
    // nothing out.
    if (RouteFileHasLines(folder + "/" + kRouteFileName)) {
      unloaded.push_back(std::string(kRouteFileName) + " not read and its route libraries" +
                         because + ": requests under its prefixes go by the kind of client");
    }
    throw ldx::Exception(own->error_code, result);
  }
  try {
    LoadRouteFile(folder + "/" + kRouteFileName, folder, host, &routes);
  } catch (const ldx::Exception& e) {
    if (e.code != kErrorRouteLibraryLoad) {
      unloaded.push_back(std::string("no route library of ") + kRouteFileName +
                         " is loaded: requests under its prefixes go by the kind of client");
      throw;
    }
    // The route libraries load in the file's order: the first route without
    // a library names the one that failed, the others come after it.
    std::string failed;
    std::set<std::string> named;
    for (const Route& route : routes) {
      if (route.loader != nullptr || !named.insert(route.library).second) continue;
      const std::string without =
          ": requests under " + PrefixesOf(routes, route.library) + " go by the kind of client";
      if (failed.empty()) {
        failed = route.library;
        unloaded.push_back(route.library + " is not loaded" + without);
      } else {
        unloaded.push_back(route.library + " not loaded because " + failed + " failed" + without);
      }
    }
    throw;
  }
}

}  // namespace Switchyard
