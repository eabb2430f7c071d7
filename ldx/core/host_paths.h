// Where the host finds its folders and files: the Documents folder and the
// company folder beneath it (what the settings placeholder
// "[MyLodesDocument]" stands for), the data folder with the settings files
// and the database, and the host's switch file (in place of its registry
// key). Reads the environment; thread-safe while nobody changes it.
#pragma once

#include <string>
#include <string_view>

namespace ldx {

// Folder names shared with the manager.
inline constexpr char kCompanyFolderName[] = "Korvex Corp";
inline constexpr char kSystemFolderName[] = "HttpLodesSys";
inline constexpr char kRegistryCompanyName[] = "Korvex Corporation";

// $XDG_DOCUMENTS_DIR when it is an absolute path, else $HOME/Documents;
// "" when neither is set.
std::string DocumentsFolder();

// <Documents>/Korvex Corp: the folder that holds the data folder.
std::string CompanyFolder();

// <Documents>/Korvex Corp/HttpLodesSys.
std::string DefaultDataFolder();

// Files of the data folder.
std::string PluginSettingsPath(const std::string& data_folder);
std::string HttpSrvSettingsPath(const std::string& data_folder);
std::string DatabasePath(const std::string& data_folder);
// The lock a host holds on its data folder while it runs, so that one host
// at most serves a folder whatever runtime folder each was started with;
// the updater leaves the database of a folder whose lock is held alone.
std::string DataFolderLockPath(const std::string& data_folder);

// The registry values of `program` (key=value lines): $XDG_CONFIG_HOME (else
// $HOME/.config)/Korvex Corporation/HttpLodesSys/<program>.conf; "" when
// neither is set. The host reads its switches from "HttpLodes", which the
// manager writes beside its own "HttpLodesMng".
std::string RegistryFilePath(std::string_view program = "HttpLodes");

// The switch file (in place of a registry key) of `program` under the
// company key `company`: $XDG_CONFIG_HOME (else $HOME/.config)/<company>/
// HttpLodesSys/<program>.conf; "" when neither variable is set.
std::string SwitchFilePath(const std::string& company, const std::string& program);

}  // namespace ldx
