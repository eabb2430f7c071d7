// HttpLodes: the server host. Arguments, run, exit code; the host itself is
// HostServer.
#include <malloc.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "HttpLodes/data_folder_check.h"
#include "HttpLodes/host_options.h"
#include "HttpLodes/host_server.h"

int main(int argc, char** argv) {
  httplodes::HostOptions options;
  bool help = false;
  std::string error;
  if (!httplodes::ParseHostOptions(argc, argv, &options, &help, &error)) {
    fprintf(stderr, "HttpLodes: %s\n%s", error.c_str(), httplodes::HostUsage());
    return 2;
  }
  if (help) {
    fputs(httplodes::HostUsage(), stdout);
    return 0;
  }
  if (options.check) {
    const std::vector<std::string> problems = httplodes::ProblemsBeforeUpdate(options.data_dir);
    for (const std::string& problem : problems) fprintf(stderr, "HttpLodes: %s\n", problem.c_str());
    return problems.empty() ? 0 : 1;
  }
  // No SQLite memory statistics: they take one global mutex on every
  // allocation, which all request threads would queue on. Before SQLite
  // starts; the plug-ins share this library.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  // A damaged database that any plug-in's statement meets is named: that
  // too is set before SQLite starts.
  httplodes::DatabaseProvider::WatchForDamage();
  // Large request buffers get mappings of their own, which go back to the
  // system when freed. Left adaptive, the allocator soon keeps blocks up to
  // 32 MiB in the request threads' arenas, whose free top it never returns.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  httplodes::BlockStopSignals();  // before any thread starts, so every thread inherits it
  try {
    httplodes::HostServer host(std::move(options));
    if (!host.Start()) return 1;
    // A database left with a log that holds rows is no clean stop.
    if (!httplodes::RunUntilStopped(host)) return 1;
  } catch (const std::exception& e) {
    fprintf(stderr, "HttpLodes: %s\n", e.what());
    return 1;
  }
  return 0;
}
