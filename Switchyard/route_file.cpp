/*
 * Parses the route file line by line into Route values and then loads the library each route
 * names. ParseRouteLine turns TABs into blanks, skips blank and comment lines, splits three fields
 * and raises its own code for each malformed shape. LoadRouteFile feeds it every line with the CR
 * removed, then LoadRouteDlls opens each distinct library once and shares its loader among the
 * routes that name it. RouteFileHasLines runs the same parser but turns every outcome into a true
 * or false answer.
 */
#include "Switchyard/route_file.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>

#include "Switchyard/error_codes.h"
#include "ldx/core/exception.h"
#include "platform/fs.h"
#include "platform/utf.h"

namespace Switchyard {
namespace {

[[noreturn]] void Fail(int32_t code, int32_t sub_code = 0) { throw ldx::Exception(code, sub_code); }

// Route libraries load only from the router's own folder.
bool IsBareFileName(const std::string& name) {
  // No slash, backslash or "..", so the path built as folder + "/" + name names a file directly
  // inside `folder`.
  return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
         name.find("..") == std::string::npos;
}

std::string Rooted(std::string path) {
  // Adds a leading slash when it is missing: "api" becomes "/api", while "/api" is kept as it is.
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

}  // namespace

std::optional<Route> ParseRouteLine(std::string line) {
  // TABs become blanks so the field splitting below only has to look for ' '.
  std::replace(line.begin(), line.end(), '\t', ' ');
  const std::size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return std::nullopt;
  line = line.substr(first, line.find_last_not_of(' ') - first + 1);
  if (line.front() == '#') return std::nullopt;

  // The line is trimmed at both ends, so it starts and ends with a non-blank character.
  const std::size_t blank1 = line.find(' ');
  if (blank1 == std::string::npos) Fail(kErrorRouteOneField);
  const std::size_t target_begin = line.find_first_not_of(' ', blank1);
  if (target_begin == std::string::npos) Fail(kErrorRouteNoSecondField);
  const std::size_t blank2 = line.find(' ', target_begin);
  if (blank2 == std::string::npos) Fail(kErrorRouteTwoFields);
  const std::size_t library_begin = line.find_first_not_of(' ', blank2);
  if (library_begin == std::string::npos) Fail(kErrorRouteNoThirdField);
  // The third field ends at the next blank or at the end of the line; "/a /b lib.so extra" gives
  // the library "lib.so" and ignores "extra".
  const std::size_t library_end = std::min(line.find(' ', library_begin), line.size());

  Route route;
  route.prefix = line.substr(0, blank1);
  route.target = line.substr(target_begin, blank2 - target_begin);
  route.library = line.substr(library_begin, library_end - library_begin);
  if (route.prefix.empty()) Fail(kErrorRouteEmptyPrefix);
  if (route.target.empty()) Fail(kErrorRouteEmptyTarget);
  if (route.library.empty() || !IsBareFileName(route.library)) Fail(kErrorRouteBadLibraryName);
  route.prefix = Rooted(std::move(route.prefix));
  route.target = Rooted(std::move(route.target));
  return route;
}

bool RouteFileHasLines(const std::string& path) {
  if (!platform::Exists(path)) return false;
  std::ifstream file(path, std::ios::binary);
  // An unopenable path or a directory answers true; only a missing file answers false.
  if (!file || platform::IsDirectory(path)) return true;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    try {
      // A line that raises is not a route but still counts as content, so it also answers true.
      if (ParseRouteLine(line)) return true;
    } catch (const ldx::Exception&) {
      return true;
    }
  }
  // Only skipped lines up to the end of the file give false, unless reading stopped on an I/O
  // error.
  return file.bad();
}

void LoadRouteFile(const std::string& path, const std::string& folder,
                   KxLodestarPlugin::IHost* host, std::vector<Route>* routes) {
  // With no file, `routes` is left exactly as it was.
  if (!platform::Exists(path)) return;
  if (host == nullptr) Fail(kErrorRouteFileNullHost);
  std::ifstream file(path, std::ios::binary);
  if (!file || platform::IsDirectory(path)) Fail(kErrorRouteFileOpen);

  // Cleared only after the file has opened, so the earlier failures leave the old table in place.
  routes->clear();
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::optional<Route> route = ParseRouteLine(line);
    if (route) routes->push_back(std::move(*route));
  }
  if (file.bad()) Fail(kErrorRouteFileOpen);
  // Libraries load only once every line has parsed, so a malformed line raises before any library
  // is opened.
  LoadRouteDlls(folder, host, routes);
}

void LoadRouteDlls(const std::string& folder, KxLodestarPlugin::IHost* host,
                   std::vector<Route>* routes) {
  std::map<std::string, std::shared_ptr<KxLodestarPlugin::PluginDLL>> loaded;
  for (Route& route : *routes) {
    // Routes that name the same library share one loader: for "a.so", "b.so", "a.so" only two
    // libraries are initialised.
    auto it = loaded.find(route.library);
    if (it != loaded.end()) {
      route.loader = it->second;
      continue;
    }
    auto loader = std::make_shared<KxLodestarPlugin::PluginDLL>();
    const std::u16string path = platform::Utf8ToUtf16(folder + "/" + route.library);
    const int32_t result = loader->Initialize(path.c_str(), host);
    // The loader's own result becomes the sub-code; this route and the routes after it are left
    // with the loader they already had.
    if (result != 0) Fail(kErrorRouteLibraryLoad, result);
    route.loader = loader;
    loaded.emplace(route.library, std::move(loader));
  }
}

}  // namespace Switchyard
