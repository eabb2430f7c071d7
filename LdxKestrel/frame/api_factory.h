// ApiFactory: turns each request of the base-unit plug-in into one request
// handler. Base units mark their requests with X-Korvex- header lines, and
// X-Korvex-Request-Type selects the handler; a request without it is looked
// up by its path in the path map.
//
// The handlers each type and path gets are listed in handler_table.cpp, one
// line an entry.
//
// Thread-safety: initialize() runs once while the library loads; create()
// runs on many request threads at once and only reads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "LdxKestrel/frame/api_base.h"

using HandlerMaker = std::function<std::shared_ptr<ApiBase>(ApiPrm prm, std::string path)>;

template <class Handler>
std::shared_ptr<ApiBase> MakeHandler(ApiPrm prm, std::string path) {
  return std::make_shared<Handler>(std::move(prm), std::move(path));
}

struct HandlerEntry {
  RequestType type;
  HandlerMaker make;
};
struct PathEntry {
  std::string_view path;  // compared whole with the path cut after its fourth '/'
  HandlerMaker make;
};

// The handler of each request type and path (handler_table.cpp).
const std::vector<HandlerEntry>& HandlerTable();
const std::vector<PathEntry>& PathTable();

class ApiFactory {
 public:
  // Fills the path map from PathTable().
  void initialize();

  // A new handler for the raw request [begin, end). `url` (may be null) is
  // the path the host passes; without it the request line's path is used.
  // The handler's body views the bytes: they must outlive its run.
  // Throws ldx::Exception (sub-code 0) 500100-500108, 500120-500128 and the
  // request parser's codes 1100-1142.
  std::shared_ptr<ApiBase> create(KxLodestarPlugin::IMessenger::From* sender,
                                  const LdxKestrelPluginOption* option, const char* begin,
                                  const char* end, const char* url) const;

  // --- Readers of header values, public for the tests. ---

  // The hexadecimal digits at the start of `text` (none give 0); values above
  // FFFFFFFF give FFFFFFFF.
  static uint32_t parseSerial(std::string_view text);
  // A counter as the C library's atoi reads it (white space and a sign
  // first; no digits give 0); none when it is negative or above 2147483647.
  static std::optional<int32_t> parseCounter(std::string_view text);
  // A non-empty run of decimal digits up to 2147483647; none otherwise.
  static std::optional<int32_t> parseContentLength(std::string_view text);
  // The path of a URL ("http://host/path" gives "/path"); other texts as
  // they are.
  static std::string parseUrlPath(std::string_view url);
  // `path` up to and including its fourth '/'; whole with fewer.
  static std::string_view cutPath(std::string_view path);

 private:
  std::map<std::string, HandlerMaker, std::less<>> paths_;
};
