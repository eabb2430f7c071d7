// A temporary plug-in folder for one test: copies of built modules and test
// plug-ins, and a route file. Removed with the object.
#pragma once

#include <string>

#include "testing/temp_dir.h"

namespace switchyard_test {

class PluginFolder {
 public:
  // Copies `file` from <build>/bin (the real modules).
  void AddBuilt(const std::string& file);
  // Links `file` of <build>/bin into the folder.
  void LinkBuilt(const std::string& file);
  // Copies `file` from the test plug-in folder, as `as` when given.
  void AddTestPlugin(const std::string& file, const std::string& as = "");
  void WriteFile(const std::string& name, const std::string& content);

  std::string Path(const std::string& name) const { return dir_.file(name); }
  std::string Dir() const { return dir_.path().string(); }
  std::u16string WidePath(const std::string& name) const;

 private:
  testing_support::TempDir dir_;
};

// The folder of the test plug-ins.
std::string TestPluginDir();

}  // namespace switchyard_test
