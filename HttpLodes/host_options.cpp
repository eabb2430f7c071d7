/*
 * Parses the host's command line into HostOptions, then fills in defaults for whatever was left
 * unset. Each argument other than --help, -h and --check takes the next argument as its value.
 * Counts are checked by ParseCount, and the log limit is turned from MiB into bytes. Defaults
 * place plug-ins and the text catalogue beside the executable, take the data folder from ldx, and
 * size the workers from the core count.
 */
#include "HttpLodes/host_options.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "HttpLodes/request_threads.h"
#include "ldx/core/host_paths.h"
#include "platform/fs.h"

namespace httplodes {
namespace {

// Accepts only the whole text as a decimal from 1 to `most`: a sign, a space or trailing
// characters fail. On failure `*count` is left as it was.
bool ParseCount(std::string_view text, size_t* count, size_t most = 1024) {
  size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > most) {
    return false;
  }
  *count = value;
  return true;
}

std::string ProgramFolder() {
  std::string exe = platform::ExecutablePath();
  // "/usr/bin/HttpLodes" gives "/usr/bin", "/HttpLodes" gives "/" (the root is kept), and a bare
  // name gives ".".
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "." : exe.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

const char* HostUsage() {
  return "usage: HttpLodes [--plugin-dir DIR] [--data-dir DIR] [--texts FILE]\n"
         "                 [--listen ADDR:PORT] [--port-file FILE]\n"
         "                 [--workers N] [--body-budget-mib N] [--reply-budget-mib N]\n"
         "                 [--wal-limit MIB]\n"
         "       HttpLodes --check [--data-dir DIR]\n";
}

bool ParseHostOptions(int argc, const char* const* argv, HostOptions* options, bool* help,
                      std::string* error) {
  *help = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view name = argv[i];
    if (name == "--help" || name == "-h") {
      *help = true;
      // Returns before the later arguments are checked and before any default is filled in.
      return true;
    }
    if (name == "--check") {
      options->check = true;
      continue;
    }
    // Reached by every other name, known or not, so an unknown last argument gets this message
    // rather than "unknown option".
    if (i + 1 >= argc) {
      *error = std::string(name) + " needs a value, or is not an option";
      return false;
    }
    std::string value = argv[++i];
    if (name == "--plugin-dir") {
      options->plugin_dir = value;
    } else if (name == "--data-dir") {
      options->data_dir = value;
    } else if (name == "--texts") {
      options->texts_path = value;
    } else if (name == "--listen") {
      ldx::ListenEndpoint endpoint;
      if (!ldx::ParseListenOption(value, &endpoint)) {
        *error = "--listen takes ADDRESS:PORT, not " + value;
        return false;
      }
      options->listen = endpoint;
    } else if (name == "--port-file") {
      options->port_file = value;
    } else if (name == "--io-threads") {
      if (!ParseCount(value, &options->io_threads)) {
        *error = "--io-threads takes a count from 1 to 1024, not " + value;
        return false;
      }
    } else if (name == "--workers") {
      if (!ParseCount(value, &options->workers)) {
        *error = "--workers takes a count from 1 to 1024, not " + value;
        return false;
      }
    } else if (name == "--body-budget-mib") {
      if (!ParseCount(value, &options->body_budget_mib, 1024 * 1024)) {
        *error = "--body-budget-mib takes a count from 1 to 1048576, not " + value;
        return false;
      }
    } else if (name == "--reply-budget-mib") {
      if (!ParseCount(value, &options->reply_budget_mib, 1024 * 1024)) {
        *error = "--reply-budget-mib takes a count from 1 to 1048576, not " + value;
        return false;
      }
    } else if (name == "--wal-limit") {
      // Parsed as signed so that "-1" is refused rather than wrapped. 65536 MiB shifted gives 2^36
      // bytes, well within int64_t.
      int64_t mib = -1;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), mib);
      if (ec != std::errc() || end != value.data() + value.size() || mib < 0 || mib > 65536) {
        *error = "--wal-limit takes MiB from 0 to 65536, not " + value;
        return false;
      }
      options->wal_limit = mib << 20;
    } else {
      *error = "unknown option " + std::string(name);
      return false;
    }
  }
  // Defaults fill only empty or zero fields, so values the caller set before parsing survive.
  std::string program_folder = ProgramFolder();
  if (options->plugin_dir.empty()) options->plugin_dir = program_folder;
  if (options->texts_path.empty()) options->texts_path = program_folder + "/TextCatalogue.txt";
  if (options->data_dir.empty()) options->data_dir = ldx::DefaultDataFolder();
  // Zero can only mean "not given", since ParseCount refuses 0. With 2 cores this gives 8 workers;
  // with 16 cores, 32.
  if (options->workers == 0) options->workers = std::max<size_t>(8, RequestThreads::Cores() * 2);
  return true;
}

}  // namespace httplodes
