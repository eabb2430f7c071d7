// Loading of shared libraries (in place of LoadLibrary / GetProcAddress /
// FreeLibrary): dlopen of an absolute path with RTLD_NOW | RTLD_LOCAL, so a
// library with an unresolved symbol is refused at once and its symbols never
// serve another library; dlsym by name.
//
// A DynamicLibrary owns its handle and closes it when destroyed, unless
// Release() was called. Failures are routine outcomes here (a missing
// library, a missing symbol): they return empty results with a text that
// names the call, the file, the symbol and the reason.
//
// Thread-safety: Open, Symbol and ModulePathOf may be called from any thread;
// one DynamicLibrary object is not to be used from two threads while it is
// moved or destroyed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

class DynamicLibrary {
 public:
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary();

  // Loads the library at `path`. A relative path is refused: dlopen would
  // search the library path for it. On failure returns nothing and, when
  // `error` is given, sets it to "dlopen(<path>): <reason>".
  static std::optional<DynamicLibrary> Open(const std::string& path, std::string* error);

  // The library at `path` when it is loaded already, without loading it;
  // nothing otherwise. Keeps it loaded while the object lives.
  static std::optional<DynamicLibrary> OpenLoaded(const std::string& path);

  // The address of the symbol `name`, or null when the library lacks it; then
  // `error` (when given) reads "dlsym(<path>, <name>): <reason>".
  // REQUIRES: the library is open (not released).
  void* Symbol(const char* name, std::string* error) const;

  // Gives up ownership: the library stays loaded for the life of the process.
  // Used when something of the library may still run.
  void Release();

  const std::string& path() const { return path_; }

 private:
  DynamicLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}

  void* handle_;
  std::string path_;
};

// The absolute path of the loaded file (program or library) that holds
// `address`, such as the address of one of its functions: the path it was
// opened by (links in it are kept, so a library opened from a folder of
// links finds that folder), made absolute when it was not; empty when it
// cannot be found.
std::string ModulePathOf(const void* address);

// The paths of the libraries loaded in the process, in load order (the
// program itself and the system's virtual library left out).
std::vector<std::string> LoadedModulePaths();

}  // namespace platform
