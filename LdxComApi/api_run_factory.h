// The URL table of the client API: maps the path of a request to the
// handler that serves it and makes one handler per request; and the test of
// whether a reply may be gzip-compressed.
//
// Thread-safety: filled once while the library is loaded, then only read,
// by any number of requests at once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "LdxComApi/api_run_base.h"
#include "ldx/plugin/http/plugin_data_parser.h"

namespace comapi {

class ApiRunFactory {
 public:
  using Creator = std::function<std::shared_ptr<ApiRunBase>()>;

  // Registers the keys of the URL table (url_table.cpp).
  void initialize();
  // Registers one key; a key registered again takes the new creator.
  // REQUIRES: `creator` not empty.
  void add(std::string key, Creator creator);

  // A new handler for `url` (ApiDevInfo for every path no key takes) with
  // its run parameters filled. Never null.
  std::shared_ptr<ApiRunBase> create(KxLodestarPlugin::IMessenger::From* sender,
                                     const LdxComApiPluginOption* option,
                                     std::shared_ptr<ldx::PluginRunArgParser> request,
                                     const char* url) const;

  // The path of `url`: the part from the first "/" after the server of a
  // URL with a scheme ("http://host:80/a/b" gives "/a/b"); any other text
  // as it is.
  static std::string getUrlPath(const std::string& url);

 private:
  std::shared_ptr<ApiRunBase> createByPath(const std::string& path) const;

  std::map<std::string, Creator> creators_;  // byte-wise ascending
};

// True when the request's Accept-Encoding line names "gzip" (lower case).
bool AcceptsGzip(const ldx::PluginDataParser::HeaderMap& headers);

}  // namespace comapi
