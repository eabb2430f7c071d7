// PluginDLL: the router's handle on one plug-in library. It loads the library
// from an absolute path, binds all six exports before calling any of them
// (a library that lacks one is refused whole), records it with the host,
// hands it the host, and creates the library's request objects as shared
// pointers whose deleter gives each object back to the library.
//
// Ownership: the loaded library, its entry points and the list of live
// objects are shared between the loader and every object it handed out, so a
// library is closed only when the loader is gone AND its last object has been
// given back. Destroying the loader calls the library's
// KxLodestarPluginOnBeforeFreeLibrary at once.
//
// Thread-safety: Create and the deleters may run on any thread at once; they
// are serialised by one mutex per library, under which the library's
// CreateObject and DeleteObject run. Initialize and the destructor run on the
// router's load and unload thread and take no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kxlodestar/plugin.h"

namespace KxLodestarPlugin {

class PluginDLL {
 public:
  // A loader that holds no library.
  PluginDLL();
  PluginDLL(const PluginDLL&) = delete;
  PluginDLL& operator=(const PluginDLL&) = delete;

  // Calls the library's OnBeforeFreeLibrary; reports "~PluginDLL()" through
  // the host's messenger when objects are still alive (their library stays
  // loaded until the last of them is given back).
  ~PluginDLL();

  // Loads the library at `path` (UTF-16, absolute) for `host`. Returns:
  //   kLoaderNullPath, kLoaderNullHost, kLoaderAlreadyLoaded at once, silently;
  //   kLoaderCannotLoad, kLoaderNo<Export> after one Error message
  //     "PluginDLL::Initialize <result> <path>" and an Info message with the
  //     loader's reason (file and symbol), leaving the loader empty again;
  //   otherwise the library's OnAfterLoadLibrary result (0 = ready), after
  //     recording "<name>.so Ver.<version>" with the host. The library stays
  //     loaded and bound whatever that result is.
  int32_t Initialize(const char16_t* path, IHost* host);

  // A new object of the library, or an empty pointer when the loader holds
  // no library or the library gave none. The object lives until the last
  // copy of the pointer goes; the pointer may outlive the loader.
  std::shared_ptr<IObject> Create() const;

  // True when a library is loaded and bound.
  bool IsLoaded() const { return library_ != nullptr; }

  // The number of objects handed out and not yet given back.
  std::size_t LiveObjectCount() const;

 private:
  struct Library;

  std::shared_ptr<Library> library_;  // null while no library is loaded
  IHost* host_ = nullptr;
};

}  // namespace KxLodestarPlugin
