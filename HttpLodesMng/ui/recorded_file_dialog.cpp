/*
 * Builds the recorded-file dialog from a copy of RecordedFileValues and writes the controls back
 * into that copy only when OK passes its check. The save box enables the folder chooser, the
 * per-device box, the pattern radios and the example, while the folder edit is filled only by the
 * directory chooser. With the server running every control is disabled and OK and Cancel give way
 * to a close button, so the dialog can only be rejected and values() stays as opened. Each pattern
 * click shows an example file name built from the current local time.
 */
#include "HttpLodesMng/ui/recorded_file_dialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <ctime>

#include "HttpLodesMng/core/server_settings.h"
#include "HttpLodesMng/ui/widget_names.h"

namespace lodesmng {

using ui::Named;
using ui::Q;

namespace {

constexpr int kStrChooseFolder = 1005;
constexpr int kStrTitle = 1015;
constexpr int kStrLockedWhileRunning = 1016;
// Limit on the folder's UTF-8 length; a folder of 256 bytes is refused in accept().
constexpr size_t kFolderMaxBytes = 255;

}  // namespace

RecordedFileDialog::RecordedFileDialog(const RecordedFileValues& values, bool server_running,
                                       const ManagerTexts* texts, QWidget* parent)
    : QDialog(parent), values_(values), texts_(texts) {
  // While the server runs, the locked text follows the title in parentheses.
  setWindowTitle(server_running ? Q(texts_->Text(kStrTitle) + " (" +
                                    texts_->Text(kStrLockedWhileRunning) + ")")
                                : Q(texts_->Text(kStrTitle)));
  save_ = Named(new QCheckBox(QStringLiteral("受信した記録データをファイルへ保存する")), 1053);
  auto* folder_label = Named(new QLabel(QStringLiteral("データファイルの保存先")), 1020);
  folder_ = Named(new QLineEdit, 1006);
  folder_->setEnabled(false);  // chosen through the folder chooser only
  auto* browse = Named(new QPushButton(QStringLiteral("参照...")), 1007);
  per_device_ = Named(new QCheckBox(QStringLiteral("機器ごとにフォルダを作成する")), 1015);
  auto* group = Named(new QGroupBox(QStringLiteral("Finchシリーズファイル名")), 1021);
  // Radio i, with id 1054 + i, stands for file_name_pattern value i.
  const char* labels[] = {"機器名(シリアル番号)-日時", "機器名-日時",   "シリアル番号-日時",
                          "日時-機器名",               "日時-シリアル番号",
                          "日時-機器名(シリアル番号)"};
  auto* group_layout = new QVBoxLayout(group);
  for (int i = 0; i < 6; ++i) {
    patterns_[i] = Named(new QRadioButton(QString::fromUtf8(labels[i])), 1054 + i);
    group_layout->addWidget(patterns_[i]);
    connect(patterns_[i], &QRadioButton::clicked, this, [this, i] { ShowExample(i); });
  }
  auto* example_label = Named(new QLabel(QStringLiteral("ファイル名の例")), 1022);
  example_ = Named(new QLabel, 1023);
  auto* note = Named(
      new QLabel(QStringLiteral("KestrelBWのファイル名は、設定ユーティリティの「記録データ設定」で"
                                "指定されたファイル名が反映されます。")),
      1024);
  note->setWordWrap(true);
  auto* base_label = Named(new QLabel(QStringLiteral("KestrelBWシリーズファイル名")), 1025);
  // Hidden, yet still in dependents_, so it is enabled and disabled with the rest.
  base_label->hide();

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  auto* close = Named(new QPushButton(QStringLiteral("閉じる")), 3);
  buttons->addButton(close, QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &RecordedFileDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &RecordedFileDialog::reject);
  connect(save_, &QCheckBox::clicked, this, [this] { UpdateEnabling(); });
  connect(browse, &QPushButton::clicked, this, [this] { Browse(); });

  auto* folder_row = new QHBoxLayout;
  folder_row->addWidget(folder_, 1);
  folder_row->addWidget(browse);
  auto* example_row = new QHBoxLayout;
  example_row->addWidget(example_label);
  example_row->addWidget(example_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(save_);
  layout->addWidget(folder_label);
  layout->addLayout(folder_row);
  layout->addWidget(per_device_);
  layout->addWidget(group);
  layout->addLayout(example_row);
  layout->addWidget(note);
  layout->addWidget(base_label);
  layout->addWidget(buttons);
  // The save box is not in this list, so it stays usable to switch the others; the folder edit is
  // not either, so it stays disabled.
  dependents_ = {folder_label, base_label, example_label, example_, note, per_device_, browse};
  dependents_.insert(dependents_.end(), patterns_.begin(), patterns_.end());

  show_message = [this](int, const std::string& text) {
    QMessageBox::warning(this, Q(texts_->Text(kStrCaption)), Q(text));
  };

  // Any positive save_records checks the box, so 1 ticks it while -1 or 0 leave it clear.
  save_->setChecked(values_.save_records > 0);
  folder_->setText(Q(values_.folder));
  per_device_->setChecked(values_.separate_serial == 1);
  // Values outside 1 to 5 fall back to 0; a stored 7 or -1 selects the first radio.
  const int pattern =
      values_.file_name_pattern >= 1 && values_.file_name_pattern <= 5 ? values_.file_name_pattern : 0;
  patterns_[pattern]->setChecked(true);
  ShowExample(pattern);
  UpdateEnabling();
  if (server_running) {
    // This runs after UpdateEnabling and overrides it; the disabled save box can no longer be
    // clicked to undo it, and only the close button remains.
    for (QWidget* widget : dependents_) widget->setEnabled(false);
    save_->setEnabled(false);
    buttons->button(QDialogButtonBox::Ok)->hide();
    buttons->button(QDialogButtonBox::Cancel)->hide();
  } else {
    // Outside the locked mode only OK and Cancel are shown.
    close->hide();
  }
}

void RecordedFileDialog::UpdateEnabling() {
  // Ticking or clearing the box keeps what was chosen since the dialog opened.
  for (QWidget* widget : dependents_) widget->setEnabled(save_->isChecked());
}

// FileNameExample builds the name from the pattern index and the local time of this call, so
// choosing again later can show a different name.
void RecordedFileDialog::ShowExample(int pattern) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  example_->setText(Q(FileNameExample(pattern, local)));
}

void RecordedFileDialog::Browse() {
  const QString chosen =
      QFileDialog::getExistingDirectory(this, Q(texts_->Text(kStrChooseFolder)), folder_->text());
  // A cancelled chooser returns an empty string, which leaves the folder as it was.
  if (!chosen.isEmpty()) folder_->setText(chosen);
}

// The folder is checked even when saving is off: an empty folder or one over 255 bytes shows
// kStrFolderTooLong and keeps the dialog open with values_ unchanged.
void RecordedFileDialog::accept() {
  const std::string folder = folder_->text().toStdString();
  if (folder.empty() || folder.size() > kFolderMaxBytes) {
    show_message(kStrFolderTooLong, texts_->Text(kStrFolderTooLong));
    return;
  }
  // Off is stored as -1 rather than 0, the same 1 / -1 pair the struct uses.
  values_.save_records = save_->isChecked() ? 1 : -1;
  values_.folder = folder;
  values_.separate_serial = per_device_->isChecked() ? 1 : 0;
  values_.file_name_pattern = 0;
  // The radios share one group box and are auto-exclusive, so at most one matches; with none
  // checked the pattern stays 0.
  for (int i = 0; i < 6; ++i) {
    if (patterns_[i]->isChecked()) values_.file_name_pattern = i;
  }
  QDialog::accept();
}

}  // namespace lodesmng
