/*
 * Fills a test's temporary plug-in folder. Files come either from the build output, found through
 * the LODESTAR_BIN_DIR environment variable, or from the test plug-in folder fixed at build time;
 * they are copied or linked in, and text files can be written straight into the folder.
 */
#include "Switchyard/tests/plugin_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/utf.h"

namespace switchyard_test {
namespace {

void Copy(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  // Overwriting lets the same name be added again. ASSERT_FALSE only returns from this helper, so
  // the calling test keeps running after a failed copy.
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  ASSERT_FALSE(error) << "copy " << from << " to " << to << ": " << error.message();
}

}  // namespace

std::string TestPluginDir() { return SWITCHYARD_TEST_PLUGIN_DIR; }

void PluginFolder::AddBuilt(const std::string& file) {
  const char* bin = std::getenv("LODESTAR_BIN_DIR");
  ASSERT_NE(bin, nullptr) << "LODESTAR_BIN_DIR is not set";
  Copy(std::filesystem::path(bin) / file, dir_.path() / file);
}

void PluginFolder::LinkBuilt(const std::string& file) {
  const char* bin = std::getenv("LODESTAR_BIN_DIR");
  ASSERT_NE(bin, nullptr) << "LODESTAR_BIN_DIR is not set";
  std::error_code error;
  // The link points into the build folder, so the module's real file lies outside this folder.
  std::filesystem::create_symlink(std::filesystem::path(bin) / file, dir_.path() / file, error);
  ASSERT_FALSE(error) << "link " << file << ": " << error.message();
}

void PluginFolder::AddTestPlugin(const std::string& file, const std::string& as) {
  // An empty `as` keeps the file's own name.
  Copy(std::filesystem::path(TestPluginDir()) / file, dir_.path() / (as.empty() ? file : as));
}

void PluginFolder::WriteFile(const std::string& name, const std::string& content) {
  // Binary mode writes the content byte for byte, so "\r\n" line ends in a route file reach the
  // parser unchanged; an existing file is replaced.
  std::ofstream(dir_.path() / name, std::ios::binary) << content;
}

std::u16string PluginFolder::WidePath(const std::string& name) const {
  return platform::Utf8ToUtf16(Path(name));
}

}  // namespace switchyard_test
