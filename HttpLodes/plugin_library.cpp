/*
 * Loads a plug-in library and resolves its six exports by name into function pointers. It then
 * asks the library for its name and version, records them with the host and calls its after-load
 * hook, keeping whatever result that returns. Objects are created and deleted through the
 * library's own exports, with an atomic count of live ones. At destruction, that count decides
 * whether the library handle is released instead of being closed with the object.
 */
#include "HttpLodes/plugin_library.h"

#include "platform/utf.h"

namespace httplodes {
namespace {

std::string Narrow(const char16_t* text) {
  return text != nullptr ? platform::Utf16ToUtf8(text) : std::string();
}

}  // namespace

std::string VersionText(const std::string& name, const std::string& version) {
  // Name "LdxKestrel" with version "1.2" gives "LdxKestrel.so Ver.1.2".
  return name + ".so Ver." + version;
}

PluginLibrary::PluginLibrary(platform::DynamicLibrary library, Messenger* messenger)
    : library_(std::move(library)), messenger_(messenger) {}

std::unique_ptr<PluginLibrary> PluginLibrary::Load(const std::string& path,
                                                   KxLodestarPlugin::IHost* host,
                                                   Messenger* messenger, std::string* error) {
  std::optional<platform::DynamicLibrary> library = platform::DynamicLibrary::Open(path, error);
  if (!library) return nullptr;
  // names and symbols share indices; a missing symbol returns null at once, before any export is
  // called, and the opened library is dropped with it.
  void* symbols[6];
  const char* names[6] = {KxLodestarPlugin::kOnAfterLoadLibraryName,
                          KxLodestarPlugin::kOnBeforeFreeLibraryName,
                          KxLodestarPlugin::kGetNameName,
                          KxLodestarPlugin::kGetVersionName,
                          KxLodestarPlugin::kCreateObjectName,
                          KxLodestarPlugin::kDeleteObjectName};
  for (int i = 0; i < 6; ++i) {
    symbols[i] = library->Symbol(names[i], error);
    if (symbols[i] == nullptr) return nullptr;
  }
  // The constructor is private, hence new rather than make_unique.
  std::unique_ptr<PluginLibrary> plugin(new PluginLibrary(std::move(*library), messenger));
  plugin->on_after_load_ = reinterpret_cast<KxLodestarPlugin::OnAfterLoadLibraryFunc>(symbols[0]);
  plugin->on_before_free_ = reinterpret_cast<KxLodestarPlugin::OnBeforeFreeLibraryFunc>(symbols[1]);
  // get_name and get_version are needed only here, so they are not kept as members.
  auto get_name = reinterpret_cast<KxLodestarPlugin::GetNameFunc>(symbols[2]);
  auto get_version = reinterpret_cast<KxLodestarPlugin::GetVersionFunc>(symbols[3]);
  plugin->create_ = reinterpret_cast<KxLodestarPlugin::CreateObjectFunc>(symbols[4]);
  plugin->delete_ = reinterpret_cast<KxLodestarPlugin::DeleteObjectFunc>(symbols[5]);

  plugin->name_ = Narrow(get_name());
  plugin->version_ = Narrow(get_version());
  host->AddPluginVersion(
      platform::Utf8ToUtf16(VersionText(plugin->name_, plugin->version_)).c_str());
  // The hook's result is stored, not checked: a nonzero result still returns the library.
  plugin->load_result_ = plugin->on_after_load_(host);
  return plugin;
}

PluginLibrary::~PluginLibrary() {
  // The before-free hook runs even when objects are still live.
  on_before_free_();
  if (int live = live_.load(); live != 0) {
    messenger_->Report(Messenger::Level::kError,
                       name_ + " is left loaded: " + std::to_string(live) + " objects still live");
    library_.Release();
  }
}

KxLodestarPlugin::IObject* PluginLibrary::CreateObject() {
  KxLodestarPlugin::IObject* object = create_();
  // Only non-null objects are counted, matching DeleteObject, which ignores null.
  if (object != nullptr) live_.fetch_add(1);
  return object;
}

void PluginLibrary::DeleteObject(KxLodestarPlugin::IObject* object) {
  if (object == nullptr) return;
  delete_(object);
  // Decremented after delete_ returns, so the count does not reach zero while an object is still
  // being destroyed.
  live_.fetch_sub(1);
}

}  // namespace httplodes
