/*
 * Wraps dlopen, dlsym and dlclose in a move-only owner, and adds lookups of which loaded file
 * holds an address and which libraries are loaded. Open and OpenLoaded build owners through the
 * private constructor. A move leaves the source's handle null, and both the destructor and Release
 * rely on a null handle meaning nothing to close.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>

#include <utility>

namespace platform {
namespace {

// dlerror() also clears the pending error, so it is read once per failure.
std::string LastDlError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    // The library held so far is closed before the other's handle is taken.
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

std::optional<DynamicLibrary> DynamicLibrary::Open(const std::string& path, std::string* error) {
  // An empty path is refused as well.
  if (path.empty() || path.front() != '/') {
    if (error != nullptr) *error = "dlopen(" + path + "): not an absolute path";
    return std::nullopt;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // The reason is read even when `error` is null, which clears the pending error.
    std::string reason = LastDlError();
    if (error != nullptr) *error = "dlopen(" + path + "): " + reason;
    return std::nullopt;
  }
  return DynamicLibrary(handle, path);
}

std::optional<DynamicLibrary> DynamicLibrary::OpenLoaded(const std::string& path) {
  // RTLD_NOLOAD succeeds only for a library already loaded and adds a reference to it.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle == nullptr) {
    // This clears the pending error so that a later read of dlerror does not report it.
    dlerror();
    return std::nullopt;
  }
  return DynamicLibrary(handle, path);
}

void* DynamicLibrary::Symbol(const char* name, std::string* error) const {
  // Clears any earlier error so that LastDlError reports this lookup.
  dlerror();
  void* address = dlsym(handle_, name);
  if (address == nullptr && error != nullptr) {
    *error = "dlsym(" + path_ + ", " + name + "): " + LastDlError();
  }
  return address;
}

// Nothing calls dlclose here; the destructor then sees null and skips it.
void DynamicLibrary::Release() { handle_ = nullptr; }

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  if (info.dli_fname[0] == '/') return info.dli_fname;
  char resolved[PATH_MAX];
  // realpath makes a relative name absolute against the working directory.
  if (realpath(info.dli_fname, resolved) == nullptr) return {};
  return resolved;
}

std::vector<std::string> LoadedModulePaths() {
  std::vector<std::string> paths;
  // The lambda captures nothing, so it converts to the C function pointer; the vector travels
  // through `data`.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        // The program itself has an empty name, the vDSO a name without "/".
        if (info->dlpi_name == nullptr || info->dlpi_name[0] != '/') return 0;
        // No exception may unwind through the C library's loop.
        try {
          static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
          return 0;
        } catch (...) {
          // A nonzero return stops the iteration, so an allocation failure leaves the list
          // partial.
          return 1;
        }
      },
      &paths);
  return paths;
}

}  // namespace platform
