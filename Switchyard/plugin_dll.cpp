#include "Switchyard/plugin_dll.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Switchyard/error_codes.h"
#include "ldx/core/format.h"
#include "platform/dynamic_library.h"
#include "platform/utf.h"

namespace KxLodestarPlugin {

// The loaded library, shared by the loader and the deleters of its objects;
// the last owner closes it.
struct PluginDLL::Library {
  explicit Library(platform::DynamicLibrary module) : module(std::move(module)) {}

  platform::DynamicLibrary module;
  GetNameFunc get_name = nullptr;
  GetVersionFunc get_version = nullptr;
  OnAfterLoadLibraryFunc on_after_load = nullptr;
  OnBeforeFreeLibraryFunc on_before_free = nullptr;
  CreateObjectFunc create_object = nullptr;
  DeleteObjectFunc delete_object = nullptr;

  std::mutex mu;
  std::vector<IObject*> live;  // guarded by mu, in creation order
};

namespace {

// The reports of the loader are cut as the original buffer of 1024 UTF-16
// characters (with its NUL) cut them.
constexpr std::size_t kMaxMessageLength = 1023;

enum class Kind { kError, kInfo };

void Report(IHost* host, Kind kind, std::u16string text) {
  if (host == nullptr) return;
  IMessenger* messenger = host->GetMessenger();
  if (messenger == nullptr) return;
  if (text.size() > kMaxMessageLength) text.resize(kMaxMessageLength);
  if (kind == Kind::kError) {
    messenger->Error(nullptr, text.c_str());
  } else {
    messenger->Info(nullptr, text.c_str());
  }
}

void ReportError(IHost* host, std::u16string text) { Report(host, Kind::kError, std::move(text)); }

template <class Func>
bool Bind(const platform::DynamicLibrary& module, const char* name, Func* entry,
          std::string* error) {
  *entry = reinterpret_cast<Func>(module.Symbol(name, error));
  return *entry != nullptr;
}

std::u16string Text(const char16_t* text) { return text != nullptr ? text : u""; }

}  // namespace

PluginDLL::PluginDLL() = default;

PluginDLL::~PluginDLL() {
  if (library_ == nullptr) return;
  library_->on_before_free();
  bool objects_alive;
  {
    std::lock_guard<std::mutex> lock(library_->mu);
    objects_alive = !library_->live.empty();
  }
  if (objects_alive) ReportError(host_, u"~PluginDLL()");
}

int32_t PluginDLL::Initialize(const char16_t* path, IHost* host) {
  if (path == nullptr) return kLoaderNullPath;
  if (host == nullptr) return kLoaderNullHost;
  if (library_ != nullptr) return kLoaderAlreadyLoaded;

  std::string error;
  int32_t result = 0;
  std::optional<platform::DynamicLibrary> module =
      platform::DynamicLibrary::Open(platform::Utf16ToUtf8(path), &error);
  std::shared_ptr<Library> library;
  if (!module) {
    result = kLoaderCannotLoad;
  } else {
    library = std::make_shared<Library>(std::move(*module));
    const platform::DynamicLibrary& m = library->module;
    // All six are bound before any is called: a library missing one is not
    // used at all.
    if (!Bind(m, kOnAfterLoadLibraryName, &library->on_after_load, &error)) {
      result = kLoaderNoOnAfterLoadLibrary;
    } else if (!Bind(m, kOnBeforeFreeLibraryName, &library->on_before_free, &error)) {
      result = kLoaderNoOnBeforeFreeLibrary;
    } else if (!Bind(m, kGetNameName, &library->get_name, &error)) {
      result = kLoaderNoGetName;
    } else if (!Bind(m, kGetVersionName, &library->get_version, &error)) {
      result = kLoaderNoGetVersion;
    } else if (!Bind(m, kCreateObjectName, &library->create_object, &error)) {
      result = kLoaderNoCreateObject;
    } else if (!Bind(m, kDeleteObjectName, &library->delete_object, &error)) {
      result = kLoaderNoDeleteObject;
    }
  }
  if (result != 0) {
    ReportError(host, korvex::FormatW(u"PluginDLL::Initialize %d %s", result, path));
    // The loader's reason (file and symbol) follows as a line of its own, so
    // the report above keeps its fixed form.
    if (!error.empty()) Report(host, Kind::kInfo, platform::Utf8ToUtf16(error));
    return result;  // `library`, when loaded, is closed here: nothing of it ran
  }

  host_ = host;
  library_ = std::move(library);
  const std::u16string version = Text(library_->get_name()) + u".so Ver." +
                                 Text(library_->get_version());
  host->AddPluginVersion(version.c_str());
  return library_->on_after_load(host);
}

std::shared_ptr<IObject> PluginDLL::Create() const {
  if (library_ == nullptr) return {};
  IObject* object;
  {
    std::lock_guard<std::mutex> lock(library_->mu);
    object = library_->create_object();
    if (object == nullptr) return {};
    try {
      library_->live.push_back(object);
    } catch (...) {
      library_->delete_object(object);
      throw;
    }
  }
  // Made outside the lock: should the control block fail to allocate, the
  // deleter runs at once and takes the lock itself.
  return std::shared_ptr<IObject>(object, [library = library_](IObject* dead) {
    std::lock_guard<std::mutex> lock(library->mu);
    auto it = std::find(library->live.begin(), library->live.end(), dead);
    if (it != library->live.end()) library->live.erase(it);
    library->delete_object(dead);
  });
}

std::size_t PluginDLL::LiveObjectCount() const {
  if (library_ == nullptr) return 0;
  std::lock_guard<std::mutex> lock(library_->mu);
  return library_->live.size();
}

}  // namespace KxLodestarPlugin
