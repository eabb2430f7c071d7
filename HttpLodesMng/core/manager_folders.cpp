/*
 * Finds the manager's folders from the executable's path and the Documents folder. Keeps 32-bit
 * registry values as decimal name=value lines in a file for each program. GetDataFolder falls back
 * to ProgramFolder. GetRegistryDword returns the caller's fallback on any read or parse failure.
 */
#include "HttpLodesMng/core/manager_folders.h"

#include <charconv>
#include <filesystem>

#include "ldx/core/host_paths.h"
#include "ldx/core/key_value_file.h"
#include "platform/fs.h"

namespace lodesmng {

std::string ProgramFolder() {
  const std::string program = platform::ExecutablePath();
  if (program.empty()) return "";
  return std::filesystem::path(program).parent_path().string();
}

std::string GetDataFolder(std::string_view first, std::string_view second) {
  const std::string documents = ldx::DocumentsFolder();
  // When Documents cannot be found or made, the result is the program folder with neither name
  // appended. The named subfolders are never created here.
  if (documents.empty() || !platform::CreateDirectories(documents)) return ProgramFolder();
  std::string folder = documents;
  folder.append("/").append(first);
  if (!second.empty()) folder.append("/").append(second);
  return folder;
}

std::string DataFolder() { return GetDataFolder(ldx::kCompanyFolderName, ldx::kSystemFolderName); }

bool SetRegistryDword(std::string_view program, std::string_view name, uint32_t value) {
  const std::string path = ldx::RegistryFilePath(program);
  return !path.empty() && ldx::SetKeyValue(path, name, std::to_string(value), 0600, nullptr);
}

uint32_t GetRegistryDword(std::string_view program, std::string_view name, uint32_t fallback) {
  const std::string path = ldx::RegistryFilePath(program);
  if (path.empty()) return fallback;
  std::optional<ldx::KeyValueLines> lines = ldx::ReadKeyValueFile(path, nullptr);
  if (!lines) return fallback;
  for (const auto& [key, text] : *lines) {
    if (key != name) continue;
    uint32_t value = 0;
    // from_chars rejects signs, leading spaces and overflow, and the end check rejects trailing
    // text, so "12x" and "4294967296" both give the fallback. Only the first line with the name is
    // read.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : fallback;
  }
  return fallback;
}

}  // namespace lodesmng
