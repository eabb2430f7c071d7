/*
 * Turns a request URL into a handler. getUrlPath strips any scheme and server, and createByPath
 * looks the path up first as an exact key, then takes the first key in ascending order that begins
 * the path. create then fills the handler's run parameters. A path not under "/api/" with at least
 * one byte after it, or one that no key matches, gets an ApiDevInfo handler. create and the lookup
 * only read creators_, so requests may call them at once after the table is filled.
 */
#include "LdxComApi/api_run_factory.h"

#include "LdxComApi/api_dev_info.h"
#include "ldx/plugin/base/errors.h"

namespace comapi {
namespace {

// "scheme://": letters first, then letters, digits, "+", "-" or ".".
size_t SchemeEnd(const std::string& url) {
  // A "://" at position 0 would leave the scheme empty, so the text counts as having no scheme.
  const size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return std::string::npos;
  auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_alpha(url[0])) return std::string::npos;
  for (size_t i = 1; i < colon; ++i) {
    const char c = url[i];
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return std::string::npos;
    }
  }
  return colon + 3;
}

}  // namespace

void ApiRunFactory::add(std::string key, Creator creator) {
  KORVEX_SERIOUS_ASSERT(creator != nullptr);
  creators_[std::move(key)] = std::move(creator);
}

std::string ApiRunFactory::getUrlPath(const std::string& url) {
  const size_t server = SchemeEnd(url);
  if (server == std::string::npos || server >= url.size()) return url;
  const size_t slash = url.find('/', server);
  return slash == std::string::npos ? std::string("/") : url.substr(slash);
}

std::shared_ptr<ApiRunBase> ApiRunFactory::createByPath(const std::string& path) const {
  // "/api/" alone (5 bytes) and any path outside "/api/" never reach the table.
  if (path.size() < 6 || path.compare(0, 5, "/api/") != 0) return std::make_shared<ApiDevInfo>();
  if (auto exact = creators_.find(path); exact != creators_.end()) return exact->second();
  // Keys need not end in "/", so "/api/dev" also takes "/api/device". When several keys begin the
  // path, the one sorted first wins, and a key that is a prefix of another sorts before it.
  for (const auto& [key, creator] : creators_) {
    if (path.compare(0, key.size(), key) == 0) return creator();
  }
  return std::make_shared<ApiDevInfo>();
}

std::shared_ptr<ApiRunBase> ApiRunFactory::create(KxLodestarPlugin::IMessenger::From* sender,
                                                  const LdxComApiPluginOption* option,
                                                  std::shared_ptr<ldx::PluginRunArgParser> request,
                                                  const char* url) const {
  // A null url is taken as empty text, which getUrlPath returns as it is and which selects
  // ApiDevInfo.
  const std::string url_text = url != nullptr ? url : "";
  std::shared_ptr<ApiRunBase> api = createByPath(getUrlPath(url_text));
  KORVEX_SERIOUS_ASSERT(api != nullptr);
  api->prm.sender = sender;
  api->prm.option = option;
  api->prm.request = std::move(request);
  api->prm.url = url_text;
  return api;
}

bool AcceptsGzip(const ldx::PluginDataParser::HeaderMap& headers) {
  const auto it = headers.find("accept-encoding");
  // This is a substring test on the header's value, so "x-gzip" or "gzip;q=0" also count as
  // accepting gzip.
  return it != headers.end() && it->second.find("gzip") != std::string::npos;
}

}  // namespace comapi
