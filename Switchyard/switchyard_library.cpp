#include "Switchyard/switchyard_library.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "Switchyard/app.h"
#include "Switchyard/error_codes.h"
#include "Switchyard/switchyard_object.h"
#include "ldx/core/code_words.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/base/directory_name.h"
#include "ldx/plugin/base/errors.h"
#include "platform/dynamic_library.h"
#include "platform/utf.h"

namespace Switchyard {
namespace {

// The source name and line the routing object's assertion reports.
constexpr char kObjectSource[] = "SwitchyardObject";
constexpr int32_t kObjectNoHostLine = 15;

std::mutex g_mu;
KxLodestarPlugin::IHost* g_host = nullptr;  // guarded by g_mu
std::shared_ptr<App> g_app;                 // guarded by g_mu

KxLodestarPlugin::IHost* Host() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_host;
}

// The folder this library was loaded from: its own libraries and its route
// file lie beside it.
std::string RouterFolder() {
  const std::string path =
      platform::ModulePathOf(reinterpret_cast<const void*>(&OnAfterLoadLibrary));
  return platform::Utf16ToUtf8(korvex::GetDirectoryName(platform::Utf8ToUtf16(path)));
}

// The module whose codes a load code's sub-code is: the loader's own
// results are negative, the rest are the library's.
std::string_view SubCodeModule(int32_t code, int32_t sub_code) {
  if (sub_code < 0) return "Switchyard";
  switch (code) {
    case kErrorLoadFinchw:
      return "LdxFinchw";
    case kErrorLoadBrowser:
      return "LdxBrowser";
    case kErrorLoadComApi:
      return "LdxComApi";
    default:
      return {};
  }
}

}  // namespace

int32_t OnAfterLoadLibrary(KxLodestarPlugin::IHost* host) {
  std::shared_ptr<App> failed;  // the App whose Load stopped, for its lines
  try {
    std::shared_ptr<App> app;
    {
      std::lock_guard<std::mutex> lock(g_mu);
      if (g_host != nullptr) throw ldx::Exception(kErrorHostAlreadyKept, 0);
      if (host == nullptr) throw ldx::Exception(kErrorNullHost, 0);
      g_host = host;
      // Published before loading: what loads before an error stays loaded
      // and serves requests.
      app = g_app = std::make_shared<App>();
    }
    try {
      app->Load(RouterFolder(), host);
    } catch (const ldx::Exception&) {
      failed = std::move(app);
      throw;
    }
    return 0;
  } catch (const ldx::Exception& e) {
    ReportError(ldx::WithCodeWords(
        u"Switchyard " + e.whatW(), ldx::TextsOf(host != nullptr ? host->GetMessenger() : nullptr),
        "Switchyard", e.code, e.subCode, SubCodeModule(e.code, e.subCode)));
    if (failed != nullptr) {
      for (const std::string& line : failed->unloaded) {
        ReportError(u"Switchyard: " + platform::Utf8ToUtf16(line));
      }
    }
    return e.code;
  }
}

void OnBeforeFreeLibrary() {
  std::shared_ptr<App> app;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    app = std::move(g_app);
  }
  // Released while the host is still kept: the loaders report through it.
  app.reset();
  std::lock_guard<std::mutex> lock(g_mu);
  g_host = nullptr;
}

KxLodestarPlugin::IObject* CreateObject() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_host == nullptr || g_app == nullptr) {
    throw korvex::detail::SeriousError(kObjectSource, kObjectNoHostLine);
  }
  return new SwitchyardObject(g_host, g_app);
}

void ReportError(const std::u16string& text) {
  KxLodestarPlugin::IHost* host = Host();
  KxLodestarPlugin::IMessenger* messenger = host != nullptr ? host->GetMessenger() : nullptr;
  if (messenger != nullptr) {
    messenger->Error(nullptr, text.c_str());
  } else {
    std::fprintf(stderr, "%s\n", platform::Utf16ToUtf8(text).c_str());
  }
}

}  // namespace Switchyard
