/*
 * Prepares the manager before any window exists. ListAdapters gives the up IPv4 addresses, with
 * loopback ones last. LayOutDataFolder makes the owner-only data folder and copies the default
 * settings files on first run. ChooseFields reads the saved server settings, picks the address and
 * port fields and decides whether the host may start by itself. PrepareSupervision runs these in
 * that order, puts the chosen address and port into the supervisor's fields and then attaches the
 * manager services.
 */
#include "HttpLodesMng/core/initialisation.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>

#include "HttpLodesMng/core/manager_folders.h"
#include "HttpLodesMng/core/manager_services.h"
#include "HttpLodesMng/core/supervisor.h"
#include "ldx/core/host_paths.h"
#include "ldx/core/key_value_file.h"
#include "platform/atomic_file.h"
#include "platform/fs.h"

namespace lodesmng {
namespace {

constexpr int kStrAddressMismatch = 2143;
constexpr int kStrNoLan = 2144;
constexpr int kStrLanNotConnected = 2145;
// An adapter with this address is kept out of the drop-down list, and on a first start a defaulted
// address equal to it brings message 2145.
constexpr char kAnyAddress[] = "0.0.0.0";

// The dotted form of an IPv4 address, or "" for a null pointer or another family, so an interface
// without a netmask gets an empty mask.
std::string Text(const sockaddr* address) {
  char text[INET_ADDRSTRLEN] = "";
  if (address != nullptr && address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  }
  return text;
}

// An existing destination is never overwritten, so the owner's edits survive later starts; a
// failed read or write is dropped without a word.
void CopyWhenMissing(const std::string& from, const std::string& to) {
  if (platform::Exists(to)) return;
  std::optional<std::string> content = ldx::ReadWholeFile(from, nullptr);
  if (!content) return;
  (void)platform::WriteFileAtomically(
      to, std::span(reinterpret_cast<const uint8_t*>(content->data()), content->size()), 0600);
}

}  // namespace

// Two lists keep each group in the system's order while putting every loopback address after all
// the others.
std::vector<Adapter> ListAdapters() {
  std::vector<Adapter> adapters;
  std::vector<Adapter> loopback;
  ifaddrs* list = nullptr;
  // A failed getifaddrs gives an empty list, which ChooseFields answers with message 2144.
  if (getifaddrs(&list) != 0) return adapters;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface with several IPv4 addresses yields one entry per address; entries without an
    // address or of another family are skipped.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0) continue;
    Adapter adapter{Text(entry->ifa_addr), Text(entry->ifa_netmask)};
    ((entry->ifa_flags & IFF_LOOPBACK) != 0 ? loopback : adapters).push_back(std::move(adapter));
  }
  freeifaddrs(list);
  adapters.insert(adapters.end(), loopback.begin(), loopback.end());
  return adapters;
}

void LayOutDataFolder(const std::string& data_folder, const std::string& program_folder) {
  // Device data, settings and mail addresses live here: every level made
  // is the owner's alone, like the updater's and the log writers' folders.
  for (const char* folder : {"", "/mltmp", "/Database/Backup", "/Log"}) {
    platform::CreateDirectories(data_folder + folder, 0700);
  }
  CopyWhenMissing(program_folder + "/plugin/" + kPluginSettingsName,
                  data_folder + "/" + kPluginSettingsName);
  CopyWhenMissing(program_folder + "/Manager_Settings_Default.dat",
                  data_folder + "/Manager_Settings.dat");
}

FieldChoice ChooseFields(const std::vector<Adapter>& adapters, ServerSettings* settings,
                         const ManagerTexts& texts, ManagerEvents& events) {
  FieldChoice choice;
  for (const Adapter& adapter : adapters) {
    if (adapter.address != kAnyAddress) choice.addresses.push_back(adapter.address);
  }
  const bool real_address = !choice.addresses.empty();

  // A result of 0 means the settings were read, which marks a start that is not the first.
  const bool read = settings->ReadHttpSrvSettings() == 0;
  choice.saved = read;
  ldx::HttpSrvSettingsRecord& record = settings->mutable_record();
  if (!read) {
    record = ldx::HttpSrvSettingsRecord{};
    // The first adapter is a non-loopback one whenever any exists, because loopback entries come
    // last.
    record.address = adapters.empty() ? "" : adapters.front().address;
    record.folder = GetDataFolder(ldx::kCompanyFolderName, "");
  } else if (choice.addresses.empty()) {
    // With saved settings but no usable adapter, the saved address alone fills the list so the
    // field can still show it.
    choice.addresses.push_back(record.address);
  }

  const auto found = std::find(choice.addresses.begin(), choice.addresses.end(), record.address);
  const bool address_found = found != choice.addresses.end();
  if (address_found) {
    choice.address = *found;
  } else if (!choice.addresses.empty()) {
    choice.address = choice.addresses.front();
  }
  // The list can be changed unless there is exactly one adapter.
  choice.list_enabled = adapters.size() != 1;
  choice.port = std::to_string(record.port);

  auto refuse = [&](int id, const std::string& text) {
    events.ShowMessage(id, text);
    choice.auto_start = false;
  };
  if (adapters.empty()) {
    refuse(kStrNoLan, texts.Text(kStrNoLan));
  } else if (read) {
    if (!real_address) {
      refuse(kStrLanNotConnected, texts.Text(kStrLanNotConnected));
    } else if (!address_found) {
      refuse(kStrAddressMismatch,
             texts.Format(kStrAddressMismatch, platform::Utf8ToUtf16(record.address)));
    }
  } else {
    choice.auto_start = false;
    if (record.address == kAnyAddress) {
      events.ShowMessage(kStrLanNotConnected, texts.Text(kStrLanNotConnected));
    }
  }
  return choice;
}

FieldChoice PrepareSupervision(Supervisor& supervisor, ServerSettings* settings,
                               const std::string& program_folder, const ManagerTexts& texts,
                               ManagerEvents& events) {
  LayOutDataFolder(DataFolder(), program_folder);
  FieldChoice fields = ChooseFields(ListAdapters(), settings, texts, events);
  supervisor.address_field = fields.address;
  supervisor.port_field = fields.port;
  // The host's "debug" value is reset to 0 on every start.
  SetRegistryDword(kServerProgram, "debug", 0);
  // The services object is handed over as a unique_ptr and gets the data and program folders, the
  // supervisor, settings, texts and the supervisor's clocks.
  supervisor.AttachServices(std::make_unique<ManagerServices>(
      ManagerServices::Options{DataFolder(), program_folder}, &supervisor, settings, &texts,
      supervisor.clocks()));
  return fields;
}

}  // namespace lodesmng
