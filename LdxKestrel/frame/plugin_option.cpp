/*
 * Reads the plug-in's own keys in a fixed order, and each failure throws its own code. First come
 * the three Yes/No switches, then the record folder, which is read and created only when a save
 * switch is on, then the notification settings file.
 */
#include "LdxKestrel/frame/plugin_option.h"

#include "LdxKestrel/frame/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/core/folder.h"
#include "platform/utf.h"

namespace codes = korvex::kestrel;

void LdxKestrelPluginOption::load() {
  KxLodestarPlugin::ISettings* reader = settings();
  // Any nonzero reader result, whether for a missing key or a bad value, throws the code given.
  auto flag = [reader](const char16_t* key, bool& out, int32_t code) {
    if (getYesNo(reader, key, out) != 0) throw ldx::Exception(code, 0);
  };
  flag(u"LdxKestrel-RecSave", rec_save_, codes::kOptionRecSave);
  flag(u"LdxKestrel-RecSaveQuail", rec_save_quail_, codes::kOptionRecSaveQuail);
  if (rec_save_ || rec_save_quail_) {
    if (getPath(reader, u"LdxKestrel-RecDir", rec_dir_) != 0) {
      throw ldx::Exception(codes::kOptionRecDir, 0);
    }
    if (!korvex::MakeSpecifyFolderW(rec_dir_.c_str())) {
      throw ldx::Exception(codes::kOptionRecDirNotMade, 0);
    }
  }
  flag(u"LdxKestrel-RecSeparateSerial", rec_separate_serial_, codes::kOptionRecSeparateSerial);
  const std::u16string& path = notificationSettingsPath();
  // An empty path is passed to loadFile as null.
  if (const int rc = notification_settings_.loadFile(path.empty() ? nullptr : path.c_str());
      rc != 0) {
    // The code's words name the settings key only: the file and what makes
    // it are said beside them.
    if (KxLodestarPlugin::IMessenger* messenger = host()->GetMessenger()) {
      const std::u16string words = platform::Utf8ToUtf16(
          "LdxKestrel: " + ldx::NotificationSettings::loadFailureWords(path, rc));
      messenger->Error(nullptr, words.c_str());
    }
    // The reader's result becomes the sub-code.
    throw ldx::Exception(codes::kOptionNotificationSettings, rc);
  }
}
