// The base-unit plug-in's settings: the shared ones of every plug-in, the
// recorded-data file switches and folder, and the warning-mail settings.
//
// Filled once by OnAfterLoadLibrary, read-only afterwards (any number of
// request threads read it without locks).
#pragma once

#include <string>

#include "ldx/core/notification_settings.h"
#include "ldx/plugin/options/plugin_option.h"

class LdxKestrelPluginOption : public ldx::PluginOption {
 public:
  bool recSave() const { return rec_save_; }                      // LdxKestrel-RecSave
  bool recSaveQuail() const { return rec_save_quail_; }           // LdxKestrel-RecSaveQuail
  bool recSeparateSerial() const { return rec_separate_serial_; }  // LdxKestrel-RecSeparateSerial
  // LdxKestrel-RecDir; empty unless one of the save switches is on.
  const std::u16string& recDir() const { return rec_dir_; }
  const ldx::NotificationSettings& notificationSettings() const { return notification_settings_; }

 protected:
  // Throws ldx::Exception 500000, 500001, 500004, 500005, 500008, 500009 (with
  // the settings reader's code as sub-code), 1401 without a host.
  void load() override;

 private:
  bool rec_save_ = false;
  bool rec_save_quail_ = false;
  bool rec_separate_serial_ = false;
  std::u16string rec_dir_;
  ldx::NotificationSettings notification_settings_;
};
