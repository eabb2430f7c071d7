/*
 * Parses the operator's comma-separated host list into lower-cased entries, looks a host up among
 * them by its lower-cased name, and counts running forwards in a shared atomic that each Lease
 * raises only while it is below its limit and lowers again when destroyed.
 */
#include "LdxComApi/apiDelegate/forward_settings.h"

#include <cctype>
#include <charconv>

namespace comapi {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  // A text of blanks only trims to empty.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::vector<ForwardSettings::Host> ParseForwardHosts(std::string_view list) {
  std::vector<ForwardSettings::Host> hosts;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view entry = Trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;
    // The last colon splits off the port: "Api.Host:8080" gives name "api.host" and port 8080,
    // while "h:0", "h:" or "h:8x" are skipped.
    const size_t colon = entry.rfind(':');
    ForwardSettings::Host host;
    if (colon == std::string_view::npos) {
      host.name = Lower(entry);
    } else {
      const std::string_view digits = entry.substr(colon + 1);
      int port = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
      if (error != std::errc() || end != digits.data() + digits.size() || port < 1 ||
          port > 65535) {
        continue;
      }
      host.name = Lower(entry.substr(0, colon));
      host.port = port;
    }
    // An entry such as ":80" leaves an empty name and is dropped.
    if (!host.name.empty()) hosts.push_back(std::move(host));
  }
  return hosts;
}

const ForwardSettings::Host* ForwardSettings::find(std::string_view host) const {
  const std::string wanted = Lower(host);
  for (const Host& entry : hosts) {
    if (entry.name == wanted) return &entry;
  }
  return nullptr;
}

ForwardSlots::Lease::Lease(ForwardSlots& slots, size_t limit) : slots_(slots) {
  size_t running = slots_.running_.load();
  while (running < limit) {
    // On failure the exchange reloads running, so the loop retries until it wins or the count
    // reaches limit, which leaves held_ false.
    if (slots_.running_.compare_exchange_weak(running, running + 1)) {
      held_ = true;
      return;
    }
  }
}

ForwardSlots::Lease::~Lease() {
  if (held_) slots_.running_.fetch_sub(1);
}

}  // namespace comapi
