// LdxFinchwPluginOption: the network-logger plug-in's settings, read once
// when the library is loaded, and the library's one instance of them.
//
// Thread-safety: written on the host's loading thread before any request
// object exists, then only read, by any number of threads, without locks.
#pragma once

#include <string>

#include "ldx/core/notification_settings.h"
#include "ldx/plugin/options/plugin_option.h"

namespace LdxFinchw {

inline constexpr char16_t kLibraryName[] = u"LdxFinchw";
inline constexpr char16_t kLibraryVersion[] = u"1.30";
// The recorded-data file-name template when the setting gives none.
inline constexpr char16_t kDefaultC3SaveFileName[] = u"*n(*s)-*d";

class LdxFinchwPluginOption : public ldx::PluginOption {
 public:
  bool C3SaveQsz = false;            // LdxFinchw-C3SaveQsz
  bool C3SaveDB = false;             // LdxFinchw-C3SaveDB
  bool C3QszSeparateSerial = false;  // LdxFinchw-C3QszSeparateSerial
  std::u16string C3QszDir;           // LdxFinchw-C3QszDir; only when C3SaveQsz
  std::u16string C3SaveFileName;     // LdxFinchw-C3SaveFileName; only when C3SaveQsz
  bool C5MailPcTimeInfo = true;      // LdxFinchw-C5MailPcTimeInfo
  ldx::NotificationSettings notificationSettings;

 protected:
  // Reads the plug-in's own keys (after the shared ones) and the
  // notification settings file. Throws ldx::Exception with the codes of
  // error_codes.h (100000-100006) or 1401 without a settings reader.
  void load() override;
};

// The library's option object: lives from load to unload.
LdxFinchwPluginOption& TheOption();

}  // namespace LdxFinchw
