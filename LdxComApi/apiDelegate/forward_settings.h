// Where forwarding may go: the hosts the operator lists in
// LdxComApi-ForwardHosts ("host" or "host:port", separated by commas; no
// list, an empty list: forwarding is off) and the CA certificates of
// LdxComApi-ForwardCaFile (none: the system's store). Read once when the
// library is loaded, then only read.
#pragma once

#include <atomic>
#include <cstddef>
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
  // Forwards that may run at once: half of the host's request workers
  // (HttpLodes-Workers), at least 1; without that value, half of the
  // fewest workers the host starts with.
  size_t slots = kDefaultSlots;

  static constexpr size_t kDefaultSlots = 4;

  // The entry of `host` (any letter case), or null when it is not listed.
  const Host* find(std::string_view host) const;
};

// Parses the host list: blanks around entries are dropped, empty entries
// skipped; an entry whose port is not 1 to 65535 is ignored (never a
// wider permission than written).
std::vector<ForwardSettings::Host> ParseForwardHosts(std::string_view list);

// The forwards running, held to a number of slots so that remotes that
// answer slowly or never cannot take every worker of the host: the other
// requests keep theirs. Thread-safe.
class ForwardSlots {
 public:
  // One slot, held while the lease lives; empty when every slot was taken.
  class Lease {
   public:
    Lease(ForwardSlots& slots, size_t limit);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    explicit operator bool() const { return held_; }

   private:
    ForwardSlots& slots_;
    bool held_ = false;
  };

 private:
  std::atomic<size_t> running_{0};
};

}  // namespace comapi
