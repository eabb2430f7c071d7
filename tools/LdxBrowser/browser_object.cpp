/*
 * Builds a BrowserObject's answer to one request: Run passes the URL to Answer, which fills the
 * status, header, body and result text that the getters return. The root page names the running
 * program and lists the loaded plug-in libraries, escaping all text before it goes into HTML. Any
 * other URL gets a 404 page, and any exception becomes status 500 with an empty header and body.
 */
#include "tools/LdxBrowser/browser_object.h"

#include <optional>
#include <string_view>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/fs.h"
#include "platform/utf.h"

namespace LdxBrowser {
namespace {

constexpr char kHtmlHeader[] = "Content-Type: text/html; charset=utf-8\r\n";

// Replaces the four HTML-special characters with entities, so `a<b & "c"` becomes `a&lt;b &amp;
// &quot;c&quot;`.
std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// "<name> <version>" of every plug-in library loaded in the process.
std::vector<std::string> LoadedPlugins() {
  std::vector<std::string> plugins;
  for (const std::string& path : platform::LoadedModulePaths()) {
    // A module that cannot be opened is skipped rather than failing the page.
    std::optional<platform::DynamicLibrary> library = platform::DynamicLibrary::OpenLoaded(path);
    if (!library) continue;
    auto get_name = reinterpret_cast<KxLodestarPlugin::GetNameFunc>(
        library->Symbol(KxLodestarPlugin::kGetNameName, nullptr));
    auto get_version = reinterpret_cast<KxLodestarPlugin::GetVersionFunc>(
        library->Symbol(KxLodestarPlugin::kGetVersionName, nullptr));
    if (get_name == nullptr || get_version == nullptr) continue;
    // A null name or version is listed as "?".
    const char16_t* name = get_name();
    const char16_t* version = get_version();
    plugins.push_back(platform::Utf16ToUtf8(name != nullptr ? name : u"?") + " " +
                      platform::Utf16ToUtf8(version != nullptr ? version : u"?"));
  }
  return plugins;
}

std::string ServerName() {
  const std::string program = platform::ExecutablePath();
  // Keeps only the part after the last '/'; a path without a slash is used whole.
  const std::size_t slash = program.rfind('/');
  return slash == std::string::npos ? program : program.substr(slash + 1);
}

std::string Page(const std::string& title, const std::string& content) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head>\n<body>\n" + content + "</body></html>\n";
}

}  // namespace

int BrowserObject::Run(const char*, int, const char*, const char* url) {
  // Nothing may leave Run across the module boundary.
  try {
    Answer(url);
    return 0;
  } catch (...) {
    status_ = 500;
    // With header and body cleared, GetResponseContent gives nullptr and the content size is 0.
    header_.clear();
    body_.clear();
    result_text_ = u"LdxBrowser could not build its page.";
    return -1;
  }
}

void BrowserObject::Answer(const char* url) {
  header_ = kHtmlHeader;
  // A null URL or anything other than exactly "/" (for example "/?x") takes the 404 branch.
  if (url != nullptr && std::string_view(url) == "/") {
    const std::string server = Escaped(ServerName());
    std::string content = "<h1>" + server + "</h1>\n<p>Lodestar data-collection server.</p>\n" +
                          "<h2>Loaded plug-ins</h2>\n<ul>\n";
    for (const std::string& plugin : LoadedPlugins()) content += "<li>" + Escaped(plugin) + "</li>\n";
    content += "</ul>\n";
    status_ = 200;
    body_ = Page(server, content);
    result_text_ = u"OK";
  } else {
    status_ = 404;
    body_ = Page("Not Found", "<h1>Not Found</h1>\n");
    result_text_ = u"Not Found";
  }
}

const unsigned char* BrowserObject::GetResponseContent() {
  // The pointer stays valid only while body_ is unchanged, that is, until the next Run.
  return body_.empty() ? nullptr : reinterpret_cast<const unsigned char*>(body_.data());
}

}  // namespace LdxBrowser
