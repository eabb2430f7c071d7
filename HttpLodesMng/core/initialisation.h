// The main window's initialisation that needs no window: the data folder's
// layout with the first-run copies of the default settings files, the list
// of the computer's IPv4 addresses, and the choice of address and port with
// the checks that decide whether the server host starts by itself.
// Thread-safety: plain functions.
#pragma once

#include <string>
#include <vector>

#include "HttpLodesMng/core/manager_events.h"
#include "HttpLodesMng/core/manager_texts.h"
#include "HttpLodesMng/core/server_settings.h"

namespace lodesmng {

struct Adapter {
  std::string address;
  std::string mask;
};

// One entry per IPv4 address of every interface that is up, in the order
// the system lists them, loopback addresses last.
std::vector<Adapter> ListAdapters();

// Makes <data>, <data>/mltmp, <data>/Database, <data>/Database/Backup and
// <data>/Log (0700 each level made; existing ones keep their modes), and
// copies <program>/plugin/PluginSettings.txt and
// <program>/Manager_Settings_Default.dat to <data>/PluginSettings.txt and
// <data>/Manager_Settings.dat (0600) where those do not exist yet. Failures
// are not reported: a missing PluginSettings.txt later stops the start.
void LayOutDataFolder(const std::string& data_folder, const std::string& program_folder);

struct FieldChoice {
  std::vector<std::string> addresses;  // the drop-down list
  std::string address;                 // selected
  std::string port;
  bool list_enabled = true;
  bool auto_start = true;
  bool saved = false;  // the server settings were read: not the first start
};

// Steps 7 to 10 of the initialisation: reads the server settings into
// `settings` (defaults when missing, the recorded-file folder then
// <Documents>/Korvex Corp), fills the list, selects the address and decides
// the automatic start, showing 2144, 2145 or 2143 where it is refused.
FieldChoice ChooseFields(const std::vector<Adapter>& adapters, ServerSettings* settings,
                         const ManagerTexts& texts, ManagerEvents& events);

class Supervisor;

// The initialisation shared by the window and the headless run: lays out the
// data folder, chooses address and port into the supervisor's fields and
// resets the host's debug switch. Returns the choice (list, auto start).
FieldChoice PrepareSupervision(Supervisor& supervisor, ServerSettings* settings,
                               const std::string& program_folder, const ManagerTexts& texts,
                               ManagerEvents& events);

}  // namespace lodesmng
