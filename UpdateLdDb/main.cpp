// UpdateLdDb: creates Lodestar.db3 or brings it to the current schema
// version. Usage: UpdateLdDb [database file], or --help; the exit code
// tells the outcome (see app/error_codes.h).
#include <atomic>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "UpdateLdDb/app/error_codes.h"
#include "UpdateLdDb/app/terminal_presentation.h"
#include "UpdateLdDb/app/updater_app.h"

namespace {
std::atomic<bool> g_abort{false};
}

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (updldb::AsksForUsage(args)) {
      std::fputs(updldb::UsageText().c_str(), stdout);
      return updldb::kExitUpToDate;
    }
    updldb::InstallAbortSignals(&g_abort);
    updldb::TerminalPresentation ui(&g_abort);
    return updldb::RunUpdater(args, ui, &g_abort);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "UpdateLdDb: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "UpdateLdDb: unexpected error\n");
  }
  return updldb::kExitRefused;
}
