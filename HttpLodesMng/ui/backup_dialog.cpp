/*
 * Edits one BackupSettingsRecord through the dialog's controls. The constructor builds the
 * controls, loads record_ from settings_path_ and copies it into them with SettingsToControls. OK
 * runs ControlsToSettings, which builds a new record from the controls and validates it before
 * replacing record_; the record is then saved to the same path. The check box enables or disables
 * every widget in dependents_ together, and every message goes through the replaceable
 * show_message.
 */
#include "HttpLodesMng/ui/backup_dialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "HttpLodesMng/ui/widget_names.h"

namespace lodesmng {

using ui::Named;
using ui::Q;

namespace {

constexpr int kStrChooseFolder = 1005;
constexpr int kStrMinutes = 2018;
constexpr int kStrSaveFailed = 2120;
// The time-out combo box index maps into this array, and the record stores seconds: index 2 means
// 20 * 60 = 1200.
constexpr int kTimeoutMinutes[] = {5, 10, 20, 30, 60};

}  // namespace

BackupDialog::BackupDialog(std::string settings_path, const ManagerTexts* texts, QWidget* parent)
    : QDialog(parent), settings_path_(std::move(settings_path)), texts_(texts) {
  setWindowTitle(QStringLiteral("バックアップ"));
  enabled_ = Named(new QCheckBox(QStringLiteral("データベースファイルをバックアップする")), 1057);
  auto* note = Named(
      new QLabel(QStringLiteral(
          "(バックアップ中はサーバ機能は停止し、バックアップ完了後に自動的に再開します。)")),
      1058);
  auto* folder_label = Named(new QLabel(QStringLiteral("バックアップ先")), 1059);
  folder_ = Named(new QLineEdit, 1060);
  auto* browse = Named(new QPushButton(QStringLiteral("参照...")), 1007);
  auto* generations_label = Named(new QLabel(QStringLiteral("世代管理")), 1061);
  generations_ = Named(new QComboBox, 1062);
  // Item i holds i + 1, so the current index plus one is the generation count (index 0 is 1, index
  // 99 is 100).
  for (int i = 1; i <= 100; ++i) generations_->addItem(QString::number(i));
  auto* generations_note = Named(
      new QLabel(QStringLiteral("指定した世代数を超えた場合、古いバックアップから削除します。")),
      1063);
  auto* timeout_label = Named(new QLabel(QStringLiteral("タイムアウト時間")), 1073);
  timeout_ = Named(new QComboBox, 1076);
  for (int minutes : kTimeoutMinutes) timeout_->addItem(QString::number(minutes));
  auto* timeout_unit = Named(new QLabel(Q(texts_->Text(kStrMinutes))), 1077);
  auto* schedule = Named(new QGroupBox(QStringLiteral("スケジュール")), 1064);
  const QString days[] = {QStringLiteral("日曜日"), QStringLiteral("月曜日"),
                          QStringLiteral("火曜日"), QStringLiteral("水曜日"),
                          QStringLiteral("木曜日"), QStringLiteral("金曜日"),
                          QStringLiteral("土曜日")};
  auto* day_row = new QHBoxLayout;
  for (int i = 0; i < 7; ++i) {
    // Weekday i, with 0 as Sunday, gets id 1066 + i and stands for bit i of record.weekdays.
    weekdays_[i] = Named(new QCheckBox(days[i]), 1066 + i);
    day_row->addWidget(weekdays_[i]);
  }
  auto* start_label = Named(new QLabel(QStringLiteral("開始時間")), 1065);
  hour_ = Named(new QComboBox, 1074);
  // The index equals the hour, 0 to 23.
  for (int h = 0; h < 24; ++h) hour_->addItem(QString::number(h));
  minute_ = Named(new QComboBox, 1075);
  // Six items, 0 to 50, in steps of ten: index m means m * 10 minutes, or m * 600 seconds.
  for (int m = 0; m < 60; m += 10) minute_->addItem(QString::number(m));
  auto* start_row = new QHBoxLayout;
  start_row->addWidget(start_label);
  start_row->addWidget(hour_);
  start_row->addWidget(new QLabel(QStringLiteral(":")));
  start_row->addWidget(minute_);
  start_row->addStretch();
  auto* schedule_layout = new QVBoxLayout(schedule);
  schedule_layout->addLayout(day_row);
  schedule_layout->addLayout(start_row);
  auto* timeout_note = Named(
      new QLabel(QStringLiteral(
          "指定した時間内にバックアップが完了しない場合、バックアップを中止します。")),
      1078);

  auto* grid = new QGridLayout;
  grid->addWidget(folder_label, 0, 0);
  grid->addWidget(folder_, 0, 1);
  grid->addWidget(browse, 0, 2);
  grid->addWidget(generations_label, 1, 0);
  grid->addWidget(generations_, 1, 1);
  grid->addWidget(generations_note, 2, 1, 1, 2);
  grid->addWidget(timeout_label, 3, 0);
  auto* timeout_row = new QHBoxLayout;
  timeout_row->addWidget(timeout_);
  timeout_row->addWidget(timeout_unit);
  timeout_row->addStretch();
  grid->addLayout(timeout_row, 3, 1);
  grid->addWidget(timeout_note, 4, 1, 1, 2);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &BackupDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &BackupDialog::reject);
  connect(enabled_, &QCheckBox::toggled, this, [this](bool on) { EnableControls(on); });
  connect(browse, &QPushButton::clicked, this, [this] { Browse(); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(enabled_);
  layout->addWidget(note);
  layout->addLayout(grid);
  layout->addWidget(schedule);
  layout->addWidget(buttons);

  // These are the widgets that EnableControls switches with the check box; the check box itself
  // and the OK and Cancel buttons are left out, so they stay usable.
  dependents_ = {note,           folder_label, folder_,    browse,       generations_label,
                 generations_,   generations_note, timeout_label, timeout_, timeout_unit,
                 schedule,       timeout_note};

  // The default ignores the id. show_message is public, so a caller can replace it after
  // construction.
  show_message = [this](int, const std::string& text) {
    QMessageBox::warning(this, Q(texts_->Text(kStrCaption)), Q(text));
  };
  LoadBackupSettings(settings_path_, record_);  // a missing file leaves the record zero
  // Besides filling the controls, this writes clamped generation and time-out values back into
  // record_.
  SettingsToControls();
}

// Looks up the text for the id and passes both to show_message.
void BackupDialog::Message(int id) { show_message(id, texts_->Text(id)); }

// Runs on each toggle of the check box and once from SettingsToControls, so the enabled state
// matches the loaded record.
void BackupDialog::EnableControls(bool enabled) {
  for (QWidget* widget : dependents_) widget->setEnabled(enabled);
}

void BackupDialog::SettingsToControls() {
  enabled_->setChecked(record_.enabled != 0);
  EnableControls(record_.enabled != 0);
  folder_->setText(Q(record_.folder));
  // The clamp keeps the index within the 100 items, and the clamped value is stored back into
  // record_.
  record_.generations = std::clamp(record_.Generations(), 1, 100);
  generations_->setCurrentIndex(record_.generations - 1);
  record_.timeout = record_.Timeout();
  // A time-out that matches none of the five choices selects item 0 (5 minutes). For example, 1800
  // seconds equals 30 * 60 and selects item 3.
  int item = 0;
  for (int i = 0; i < 5; ++i) {
    if (record_.timeout == kTimeoutMinutes[i] * 60) item = i;
  }
  timeout_->setCurrentIndex(item);
  // Bit i set checks weekday i: weekdays 0b0100010 checks Monday (bit 1) and Friday (bit 5).
  for (int i = 0; i < 7; ++i) weekdays_[i]->setChecked((record_.weekdays >> i) & 1);
  // start is in seconds after midnight. For example, 27000 / 3600 gives hour index 7.
  hour_->setCurrentIndex(std::clamp(record_.start / 3600, 0, 23));
  // The rest of the hour is counted in 600-second steps: 27000 % 3600 = 1800, and 1800 / 600 = 3,
  // which selects 30 minutes. The clamp keeps any other value within items 0 to 5.
  minute_->setCurrentIndex(std::clamp(record_.start % 3600 / 600, 0, 5));
}

// Builds a fresh record instead of editing record_, so record_ stays as it was when validation
// refuses.
int BackupDialog::ControlsToSettings() {
  BackupSettingsRecord record;
  record.enabled = enabled_->isChecked() ? 1 : 0;
  record.folder = folder_->text().trimmed().toStdString();
  record.generations = generations_->currentIndex() + 1;
  // The max turns an index of -1, meaning no selection, into 0 so the array is never read before
  // its start.
  record.timeout = kTimeoutMinutes[std::max(timeout_->currentIndex(), 0)] * 60;
  for (int i = 0; i < 7; ++i) {
    if (weekdays_[i]->isChecked()) record.weekdays |= static_cast<uint8_t>(1 << i);
  }
  // For example, hour index 7 and minute index 3 give 25200 + 1800 = 27000 seconds.
  record.start = hour_->currentIndex() * 3600 + minute_->currentIndex() * 600;
  // ValidateBackupSettings returns 0 or the id of the text that gives the reason for the refusal.
  if (const int refused = ValidateBackupSettings(record); refused != 0) {
    Message(refused);
    return -1;
  }
  record_ = record;
  return 0;
}

void BackupDialog::accept() {
  if (ControlsToSettings() != 0) return;  // stays open
  // record_ already holds the new values here, so record() returns them even when the save failed.
  if (SaveBackupSettings(settings_path_, record_) != 0) Message(kStrSaveFailed);
  QDialog::accept();
}

// The chooser opens at the folder in record_, not at the text being edited. Cancelling returns an
// empty string, which leaves the field unchanged.
void BackupDialog::Browse() {
  const QString chosen =
      QFileDialog::getExistingDirectory(this, Q(texts_->Text(kStrChooseFolder)), Q(record_.folder));
  if (!chosen.isEmpty()) folder_->setText(chosen);
}

}  // namespace lodesmng
