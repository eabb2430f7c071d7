/*
 * Parses the forwarding URL into a method and a target, checks the scheme and that the host is
 * listed in the forwarding settings, takes a forwarding slot and hands the request to QvrRequest,
 * which fills the reply body and header. DoRun checks the reply targets, calls getURL, puts the
 * client's query back on the target and then calls run. The slot is held until run returns.
 */
#include "LdxComApi/apiDelegate/api_delegate.h"

#include <cctype>

#include "LdxComApi/apiDelegate/error_codes.h"
#include "LdxComApi/apiDelegate/forward_settings.h"
#include "ldx/plugin/base/api_argument.h"
#include "ldx/plugin/base/errors.h"

namespace comapi {
namespace {

constexpr int kHttpsPort = 443;
constexpr int kHttpPort = 80;
// Every argument refusal here carries this sub-code.
constexpr int32_t kSyntax = ldx::kApiArgumentSyntaxError;  // sub-code 4

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

[[noreturn]] void Refuse(int32_t code, const char16_t* where) {
  throw ldx::ApiArgumentException(code, kSyntax, where);
}

}  // namespace

void ApiDelegate::getURL(const std::string& url, std::string& method, std::string& target) {
  const size_t api = url.find("/api/");
  if (api == std::string::npos) Refuse(delegate_error::kNoApiPrefix, u"ApiDelegate::getURL");
  // Skips the five characters of "/api/": for "/api/get/https/h/x", method becomes "GET" and
  // target "https/h/x".
  const size_t start = api + 5;
  const size_t slash = url.find('/', start);
  if (slash == std::string::npos) Refuse(delegate_error::kNoMethodEnd, u"ApiDelegate::getURL");
  method = Upper(url.substr(start, slash - start));
  if (method != "POST" && method != "GET") {
    Refuse(delegate_error::kBadMethod, u"ApiDelegate::getURL");
  }
  target = url.substr(slash + 1);
}

void ApiDelegate::run(const std::string& method, const std::string& target) {
  const size_t scheme_end = target.find('/');
  if (scheme_end == std::string::npos) Refuse(delegate_error::kNoSchemeEnd, u"ApiDelegate::run");
  const std::string scheme = Upper(target.substr(0, scheme_end));
  const size_t host_end = target.find('/', scheme_end + 1);
  // For "https/h:8443/p?q" the host is "h:8443", and the path, taken from host_end below, is
  // "/p?q" with its leading slash.
  const std::string host = target.substr(scheme_end + 1, host_end - scheme_end - 1);
  if (host_end == std::string::npos) Refuse(delegate_error::kNoRemotePath, u"ApiDelegate::run");

  QvrRequest::Target remote;
  if (scheme == "HTTPS") {
    remote.tls = true;
    remote.port = kHttpsPort;
  } else if (scheme == "HTTP") {
    remote.tls = false;
    remote.port = kHttpPort;
  } else {
    ldx::ApiArgument::throwInvalidValue(delegate_error::kBadScheme, target.substr(0, scheme_end));
  }
  // Only a listed host, as "name" or "name:port" exactly as its entry.
  const ForwardSettings* settings =
      settings_ != nullptr ? settings_
                           : (prm.option != nullptr ? &prm.option->forwardSettings() : nullptr);
  const ForwardSettings::Host* entry = nullptr;
  if (settings != nullptr) {
    entry = settings->find(host);
    if (entry == nullptr) {
      // A host written with a port matches an entry only when that entry names the same port,
      // compared in any letter case; an entry without a port matches only the bare name, through
      // find.
      for (const ForwardSettings::Host& candidate : settings->hosts) {
        if (candidate.port &&
            Upper(candidate.name + ":" + std::to_string(*candidate.port)) == Upper(host)) {
          entry = &candidate;
        }
      }
    }
  }
  if (entry == nullptr) ldx::ApiArgument::throwInvalidValue(delegate_error::kHostNotAllowed, host);
  // A non-null entry implies a non-null settings, so settings is dereferenced below only when set.
  // The entry's port overrides the scheme's default.
  remote.host = entry->name;
  if (entry->port) remote.port = *entry->port;
  remote.path = target.substr(host_end);
  remote.method = method;
  remote.ca_file = settings->ca_file;

  // A forward holds its worker as long as the remote takes: past the
  // slots, the request is turned away rather than queued.
  static ForwardSlots unshared;  // for a handler without the library's option
  const ForwardSlots::Lease slot(prm.option != nullptr ? prm.option->forwardSlots() : unshared,
                                 settings->slots);
  // The lease's destructor gives the slot back when run returns or throws.
  if (!slot) throw ldx::ApiErrorException(delegate_error::kTransport, u"busy");

  std::string content_type;
  request_.SendRequest(
      remote, [this] { checkAbort(delegate_error::kAborted); },
      [this](size_t bytes) { return waitForReplyMemory(bytes); }, body, &content_type);
  // What the body holds now, rather than the most it could have.
  keepReplyMemory(body->size());
  *header = content_type.empty() ? std::string() : "Content-Type: " + content_type;
}

void ApiDelegate::DoRun() {
  if (header == nullptr) throw ldx::Exception(delegate_error::kNoHeader, 0);
  if (body == nullptr) throw ldx::Exception(delegate_error::kNoBody, 0);
  std::string method;
  std::string target;
  getURL(prm.url, method, target);
  // The router passes the path without its query; the request line keeps
  // it, as the client wrote it.
  if (prm.request) {
    const std::string& line_path = prm.request->path();
    if (const size_t query = line_path.find('?'); query != std::string::npos) {
      // The target's own query, if any, is cut before the request line's query is appended, so the
      // query appears only once.
      target = target.substr(0, target.find('?')) + line_path.substr(query);
    }
  }
  run(method, target);
}

}  // namespace comapi
