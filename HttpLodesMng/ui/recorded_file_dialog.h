// The recorded-file settings dialog (dialog 131): whether uploaded recorded
// data is also saved as files, where, one folder per device or not, and the
// file-name pattern, with an example name. While the host runs it only shows
// the values, with a close button. Controls carry their ids as object names.
//
// Thread-safety: the UI thread only.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "HttpLodesMng/core/manager_texts.h"

namespace lodesmng {

struct RecordedFileValues {
  int32_t save_records = -1;  // 1 yes, -1 no
  std::string folder;
  int32_t separate_serial = 0;  // 1: a folder per device
  int32_t file_name_pattern = 0;
};

class RecordedFileDialog : public QDialog {
 public:
  RecordedFileDialog(const RecordedFileValues& values, bool server_running,
                     const ManagerTexts* texts, QWidget* parent = nullptr);

  // How messages are shown: a modal box captioned string 1000 by default.
  std::function<void(int id, const std::string& text)> show_message;

  // What OK confirmed; the opening values until then.
  const RecordedFileValues& values() const { return values_; }

  void accept() override;

 private:
  void UpdateEnabling();
  void ShowExample(int pattern);
  void Browse();

  RecordedFileValues values_;
  const ManagerTexts* texts_;
  QCheckBox* save_;
  QLineEdit* folder_;
  QCheckBox* per_device_;
  std::array<QRadioButton*, 6> patterns_{};
  QLabel* example_;
  std::vector<QWidget*> dependents_;
};

}  // namespace lodesmng
