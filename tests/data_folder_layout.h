// What the system tests that start from a data folder as the run command
// lays it out share: the folder's settings files, and the base unit's
// cheapest question, which needs the database and the warning-mail settings
// and so shows at once whether the host lends them.
//
// Needs LODESTAR_SOURCE_DIR (the source tree, for the default settings).
#pragma once

#include <filesystem>
#include <string>

#include "HttpLodes/tests/http_client.h"
#include "tests/server_process.h"

namespace system_test {

// The default PluginSettings.txt and the warning-mail settings (0600, as
// they hold a password) in `folder`, which is made when missing.
inline void LayOutDataFolder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  fs::copy_file(fs::path(LODESTAR_SOURCE_DIR) / "data" / "PluginSettings.txt",
                folder / "PluginSettings.txt");
  fs::copy_file(fs::path(BinDir()) / "Manager_Settings_Default.dat",
                folder / "Manager_Settings.dat");
  fs::permissions(folder / "Manager_Settings.dat", fs::perms::owner_read | fs::perms::owner_write);
}

// A base unit's getOperationRequest.
inline const std::string kBaseUnitAsks = httplodes_test::MakeRequest(
    "POST", "/kestrel/api",
    "User-Agent: KestrelB/R.01.00.20\r\nX-Korvex-API-Version: 1.0\r\n"
    "X-Korvex-Request-Type: getOperationRequest\r\nX-Korvex-BaseUnit-Serial: 50580001\r\n"
    "X-Korvex-Setting-SysCnt: 1\r\nX-Korvex-Setting-RegCnt: 1\r\n"
    "Content-Type: application/octet-stream\r\n");

}  // namespace system_test
