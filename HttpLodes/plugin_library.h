// One plug-in library loaded by the host (Switchyard, LdxKestrel): its six
// exports, its objects and its unloading.
//
// Loading resolves all six exports before the first call and refuses the
// library whole when one is missing. A library whose OnAfterLoadLibrary
// does not return 0 is reported and kept: it may still answer part of its
// requests (the router without one of its libraries).
//
// The library is freed only when none of its objects lives: the destructor
// calls OnBeforeFreeLibrary and closes the library when the live count is 0,
// else it reports the leak and leaves the library loaded for good.
//
// Thread-safety: CreateObject and DeleteObject may be called from any thread
// at once; the destructor runs when no other call can start.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "HttpLodes/messenger.h"
#include "kxlodestar/plugin.h"
#include "platform/dynamic_library.h"

namespace httplodes {

class PluginLibrary {
 public:
  // Loads the library at `path` (absolute), records its version with the
  // host and calls its OnAfterLoadLibrary. Null when it cannot be loaded or
  // lacks an export, with `error` naming the file and the symbol.
  static std::unique_ptr<PluginLibrary> Load(const std::string& path,
                                             KxLodestarPlugin::IHost* host, Messenger* messenger,
                                             std::string* error);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // A new object, or null when the library gives none.
  KxLodestarPlugin::IObject* CreateObject();
  // Destroys an object of this library; null is ignored.
  void DeleteObject(KxLodestarPlugin::IObject* object);

  const std::string& name() const { return name_; }
  const std::string& version() const { return version_; }
  // The result of OnAfterLoadLibrary (0: ready).
  int load_result() const { return load_result_; }
  int live_objects() const { return live_.load(); }

 private:
  PluginLibrary(platform::DynamicLibrary library, Messenger* messenger);

  platform::DynamicLibrary library_;
  Messenger* messenger_;
  KxLodestarPlugin::OnAfterLoadLibraryFunc on_after_load_ = nullptr;
  KxLodestarPlugin::OnBeforeFreeLibraryFunc on_before_free_ = nullptr;
  KxLodestarPlugin::CreateObjectFunc create_ = nullptr;
  KxLodestarPlugin::DeleteObjectFunc delete_ = nullptr;
  std::string name_;
  std::string version_;
  int load_result_ = 0;
  std::atomic<int> live_{0};
};

// A library's version as the host records it: "<name>.so Ver.<version>".
std::string VersionText(const std::string& name, const std::string& version);

}  // namespace httplodes
