/*
 * Loads the plug-in's own settings into the single option object and stops with the first one that
 * is bad. The three "Yes"/"No" flags are required. The save folder and the file-name template are
 * read only when saving is on, and the folder is created at once. The notification settings file
 * must load; its failure is shown on the messenger before the throw.
 */
#include "LdxFinchw/plugin_option.h"

#include "LdxFinchw/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/core/folder.h"
#include "platform/utf.h"

namespace LdxFinchw {
namespace {

// A required "Yes"/"No" flag.
bool RequiredFlag(KxLodestarPlugin::ISettings* settings, const char16_t* key, int32_t code) {
  bool value = false;
  // Any non-zero result from the reader, whether the key is missing or not "Yes"/"No", throws the
  // given code.
  if (ldx::PluginOption::getYesNo(settings, key, value) != 0) throw ldx::Exception(code, 0);
  return value;
}

}  // namespace

void LdxFinchwPluginOption::load() {
  C3SaveQsz = RequiredFlag(settings(), u"LdxFinchw-C3SaveQsz", error::kC3SaveQsz);
  if (C3SaveQsz) {
    if (getPath(settings(), u"LdxFinchw-C3QszDir", C3QszDir) != 0) {
      throw ldx::Exception(error::kC3QszDir, 0);
    }
    if (!korvex::MakeSpecifyFolderW(C3QszDir.c_str())) {
      throw ldx::Exception(error::kC3QszDirNotMade, 0);
    }
  }
  C3SaveDB = RequiredFlag(settings(), u"LdxFinchw-C3SaveDB", error::kC3SaveDB);
  C3QszSeparateSerial =
      RequiredFlag(settings(), u"LdxFinchw-C3QszSeparateSerial", error::kC3QszSeparateSerial);
  if (C3SaveQsz) {
    C3SaveFileName = value(u"LdxFinchw-C3SaveFileName").value_or(u"");
    if (C3SaveFileName.empty()) C3SaveFileName = kDefaultC3SaveFileName;
  }
  // Optional: a missing key keeps the default.
  if (getYesNo(settings(), u"LdxFinchw-C5MailPcTimeInfo", C5MailPcTimeInfo) == 2) {
    throw ldx::Exception(error::kC5MailPcTimeInfoOrNotification, 0);
  }
  const int loaded = notificationSettings.loadFile(notificationSettingsPath().c_str());
  if (loaded != 0) {
    // The code's words name the settings key only: the file and what makes
    // it are said beside them.
    if (KxLodestarPlugin::IMessenger* messenger = host()->GetMessenger()) {
      const std::u16string words =
          platform::Utf8ToUtf16("LdxFinchw: " + ldx::NotificationSettings::loadFailureWords(
                                                    notificationSettingsPath(), loaded));
      messenger->Error(nullptr, words.c_str());
    }
    // The loader's result travels as the sub-code, so the host can tell which load failure
    // occurred.
    throw ldx::Exception(error::kC5MailPcTimeInfoOrNotification, loaded);
  }
}

LdxFinchwPluginOption& TheOption() {
  // A function-local static is constructed once on first call, with thread-safe initialisation,
  // and lives until the library unloads.
  static LdxFinchwPluginOption option;
  return option;
}

}  // namespace LdxFinchw
