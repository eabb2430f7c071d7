// Texts of the version dialog. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace lodesmng {

// The host's plug-in list as shown: split at CR and LF, empty pieces and
// repeats of an earlier piece dropped, each kept piece followed by CR LF.
std::string SplitLines(std::string_view list);

}  // namespace lodesmng
