// The host's command line. Without options it runs as the manager starts
// it: plug-ins from its own folder, data from <Documents>/Korvex Corp/
// HttpLodesSys, address and port from HttpSrvSettings.dat there.
//
//   --plugin-dir DIR    folder of the plug-in libraries (default: the program's folder)
//   --data-dir DIR      the data folder
//   --texts FILE        the text catalogue (default: TextCatalogue.txt beside the program)
//   --listen ADDR:PORT  address and port to listen on (port 0: any free port)
//   --port-file FILE    write the port it listens on to FILE once it listens
//   --workers N         threads that read connections and run their requests
//   --io-threads N      accepted and ignored: the request threads read their own
//                       connections (kept so existing command lines still work)
//   --body-budget-mib N request bytes held at once across connections, in MiB
//                       (default 256; never below twice the largest request)
//   --reply-budget-mib N bytes of big replies held at once, in MiB, apart from
//                       the body budget (default 128)
//   --wal-limit MIB     size of the database's log past which a commit starts
//                       it over (default 64; 0: never)
//   --check             say what is wrong with the data folder and its
//                       database, as a start would (what the run command and
//                       the updater make is not named), and end without
//                       starting: 0 when nothing is, 1 when something is
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ldx/core/server_settings_record.h"

namespace httplodes {

inline constexpr char kDefaultListenAddress[] = "127.0.0.1";
inline constexpr uint16_t kDefaultListenPort = 8080;

struct HostOptions {
  std::string plugin_dir;
  std::string data_dir;
  std::string texts_path;
  std::optional<ldx::ListenEndpoint> listen;
  std::string port_file;
  size_t io_threads = 0;  // no longer used
  size_t workers = 0;     // 0: chosen from the processor count
  size_t body_budget_mib = 256;
  size_t reply_budget_mib = 128;
  int64_t wal_limit = int64_t{64} << 20;  // bytes; 0: the log is never started over
  bool check = false;                     // only look at the data folder and database
};

// Fills `options` from the command line, defaults applied. False with
// `error` set for an unknown option or a bad value; `help` is set for --help.
bool ParseHostOptions(int argc, const char* const* argv, HostOptions* options, bool* help,
                      std::string* error);

const char* HostUsage();

}  // namespace httplodes
