// The folders of a host that serves the client API, for whole-system tests
// that start the real host on them.
#pragma once

#include <filesystem>
#include <string>

#include "UpdateLdDb/testing/schema_fixture.h"
#include "tests/server_process.h"

namespace system_test {

// Lays out <root>/plugins with the router, the browser page, the client API
// and `finchw` as LdxFinchw.so (the built one, or a test build of it), and
// <root>/data/Database/Lodestar.db3 at schema version 8; returns the
// database's path.
inline std::string LayOutApiHost(const std::filesystem::path& root,
                                 const std::filesystem::path& finchw) {
  namespace fs = std::filesystem;
  const fs::path plugins = root / "plugins";
  const fs::path database = root / "data" / "Database";
  fs::create_directories(plugins);
  fs::create_directories(database);
  for (const char* file : {"Switchyard.so", "LdxBrowser.so", "LdxComApi.so"}) {
    fs::copy_file(fs::path(BinDir()) / file, plugins / file);
  }
  fs::copy_file(finchw, plugins / "LdxFinchw.so");
  const std::string path = (database / "Lodestar.db3").string();
  testing_support::CreateVersion8Database(path);
  return path;
}

}  // namespace system_test
