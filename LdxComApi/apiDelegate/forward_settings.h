// Where forwarding may go: the hosts the operator lists in
// LdxComApi-ForwardHosts ("host" or "host:port", separated by commas; no
// list, an empty list: forwarding is off) and the CA certificates of
// LdxComApi-ForwardCaFile (none: the system's store). Read once when the
// library is loaded, then only read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace comapi {

struct ForwardSettings {
  struct Host {
    std::string name;         // lower case
    std::optional<int> port;  // the port to connect to instead of the scheme's
  };
  std::vector<Host> hosts;
  std::string ca_file;  // UTF-8; empty: the system's store

  // The entry of `host` (any letter case), or null when it is not listed.
  const Host* find(std::string_view host) const;
};

// Parses the host list: blanks around entries are dropped, empty entries
// skipped; an entry whose port is not 1 to 65535 is ignored (never a
// wider permission than written).
std::vector<ForwardSettings::Host> ParseForwardHosts(std::string_view list);

}  // namespace comapi
