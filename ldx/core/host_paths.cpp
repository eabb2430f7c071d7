/*
 * Builds the host's folder and file paths from environment variables. The Documents folder comes
 * from XDG_DOCUMENTS_DIR or HOME, and the company and default data folders nest beneath it. Each
 * data-folder file path is appended to whatever folder the caller passes. An empty result at one
 * level stays empty at the next, so an unset HOME yields "" rather than a relative path.
 */
#include "ldx/core/host_paths.h"

#include <stdlib.h>

namespace ldx {
namespace {

std::string Env(const char* name) {
  const char* value = getenv(name);
  // Unset and empty variables both come back as "", so callers test one case.
  return value != nullptr ? value : "";
}

}  // namespace

std::string DocumentsFolder() {
  std::string documents = Env("XDG_DOCUMENTS_DIR");
  if (documents.starts_with('/')) return documents;
  std::string home = Env("HOME");
  return home.empty() ? "" : home + "/Documents";
}

std::string CompanyFolder() {
  std::string documents = DocumentsFolder();
  return documents.empty() ? "" : documents + "/" + kCompanyFolderName;
}

std::string DefaultDataFolder() {
  std::string company = CompanyFolder();
  return company.empty() ? "" : company + "/" + kSystemFolderName;
}

std::string PluginSettingsPath(const std::string& data_folder) {
  return data_folder + "/PluginSettings.txt";
}

std::string HttpSrvSettingsPath(const std::string& data_folder) {
  return data_folder + "/HttpSrvSettings.dat";
}

std::string DatabasePath(const std::string& data_folder) {
  return data_folder + "/Database/Lodestar.db3";
}

std::string DataFolderLockPath(const std::string& data_folder) {
  return data_folder + "/HttpLodes.lock";
}

std::string SwitchFilePath(const std::string& company, const std::string& program) {
  std::string config = Env("XDG_CONFIG_HOME");
  // Same rule as the Documents folder: an unset or relative XDG_CONFIG_HOME falls back to
  // $HOME/.config.
  if (config.empty() || config.front() != '/') {
    std::string home = Env("HOME");
    if (home.empty()) return "";
    config = home + "/.config";
  }
  return config + "/" + company + "/" + kSystemFolderName + "/" + program + ".conf";
}

std::string RegistryFilePath(std::string_view program) {
  return SwitchFilePath(kRegistryCompanyName, std::string(program));
}

}  // namespace ldx
