// The backup settings dialog (dialog 138): switch, backup folder with a
// folder chooser, generations, time-out, weekdays and start time, read from
// and saved to BackupSettings.dat. OK refuses an enabled schedule without a
// usable folder (2153) or without a weekday (2154) and stays open; a failed
// save shows 2120 and the dialog closes all the same. Controls carry their
// ids as object names ("1057").
//
// Thread-safety: the UI thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <array>
#include <functional>
#include <string>

#include "HttpLodesMng/core/manager_texts.h"
#include "HttpLodesMng/core/scheduled_backup.h"

namespace lodesmng {

class BackupDialog : public QDialog {
 public:
  BackupDialog(std::string settings_path, const ManagerTexts* texts, QWidget* parent = nullptr);

  // How messages are shown; a modal message box captioned string 1000 by
  // default.
  std::function<void(int id, const std::string& text)> show_message;

  const BackupSettingsRecord& record() const { return record_; }

  void accept() override;

 private:
  void SettingsToControls();
  // 0, or -1 after showing why the controls cannot be saved.
  int ControlsToSettings();
  void EnableControls(bool enabled);
  void Browse();
  void Message(int id);

  std::string settings_path_;
  const ManagerTexts* texts_;
  BackupSettingsRecord record_;
  QCheckBox* enabled_;
  QLineEdit* folder_;
  QComboBox* generations_;
  QComboBox* timeout_;
  QComboBox* hour_;
  QComboBox* minute_;
  std::array<QCheckBox*, 7> weekdays_{};
  std::vector<QWidget*> dependents_;
};

}  // namespace lodesmng
