// Texts of the version dialog. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "HttpLodesMng/core/manager_texts.h"

namespace lodesmng {

// What the version dialog shows, all UTF-8.
struct AboutTexts {
  std::string title;        // the manager's name and version
  std::string server;       // the host's name and the version of its last status record
  std::string log_monitor;  // the log monitor's, likewise
  std::string plugins;      // SplitLines of the host's plug-in list
};

// The texts from the manager's version, the status texts of both programs'
// last records and the host's plug-in list; "----" stands for a missing
// version or status text.
AboutTexts MakeAboutTexts(const ManagerTexts& texts, const std::string& version,
                          const std::string& server_status, const std::string& log_status,
                          std::string_view plugin_list);

// The lines of a plug-in list text as the list box shows them: without
// their line ends, empty lines left out.
std::vector<std::string> ListLines(std::string_view text);

// The host's plug-in list as shown: split at CR and LF, empty pieces and
// repeats of an earlier piece dropped, each kept piece followed by CR LF.
std::string SplitLines(std::string_view list);

}  // namespace lodesmng
