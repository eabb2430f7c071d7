#include "Switchyard/app.h"

#include "Switchyard/error_codes.h"
#include "Switchyard/route_file.h"
#include "ldx/core/exception.h"
#include "platform/utf.h"

namespace Switchyard {
namespace {

void LoadOwn(KxLodestarPlugin::PluginDLL& loader, const std::string& path,
             KxLodestarPlugin::IHost* host, int32_t error_code) {
  const int32_t result = loader.Initialize(platform::Utf8ToUtf16(path).c_str(), host);
  if (result != 0) throw ldx::Exception(error_code, result);
}

}  // namespace

void App::Load(const std::string& folder, KxLodestarPlugin::IHost* host) {
  LoadOwn(finchw, folder + "/LdxFinchw.so", host, kErrorLoadFinchw);
  LoadOwn(browser, folder + "/LdxBrowser.so", host, kErrorLoadBrowser);
  LoadOwn(comapi, folder + "/LdxComApi.so", host, kErrorLoadComApi);
  LoadRouteFile(folder + "/Switchyard.ini", folder, host, &routes);
}

}  // namespace Switchyard
