// The warning-mail settings dialog (dialog 130) and its recipient-kinds
// dialog (133). The form behind it lives in core/notification_form.h; this
// file only moves it to and from the controls. Controls carry their ids as
// object names ("1024").
//
// The dialog ends Accepted only when what it saved differs from what it
// loaded, so the caller restarts the host only for a real change.
//
// Thread-safety: the UI thread only.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "HttpLodesMng/core/manager_texts.h"
#include "HttpLodesMng/core/notification_form.h"
#include "HttpLodesMng/core/test_mail.h"

namespace lodesmng {

// Dialog 133: the five kinds of warning one rule covers.
class AlarmChoiceDialog : public QDialog {
 public:
  AlarmChoiceDialog(ldx::NotificationSettings::Rule& rule, QWidget* parent = nullptr);
  void accept() override;

 private:
  ldx::NotificationSettings::Rule& rule_;
  QCheckBox* ch_;
  QCheckBox* battery_;
  QCheckBox* comm_;
  QCheckBox* ext_ps_;
  QCheckBox* input_;
};

class NotificationDialog : public QDialog {
 public:
  // `data_folder` holds Manager_Settings.dat; `tool_path` is the mail tool.
  NotificationDialog(std::string data_folder, std::string tool_path, const ManagerTexts* texts,
                     QWidget* parent = nullptr);
  ~NotificationDialog() override;

  // How messages are shown: a modal box captioned string 1000 by default.
  std::function<void(int id, const std::string& text)> show_message;
  // How a yes-or-no question is asked; true for Yes.
  std::function<bool(int id, const std::string& text)> ask;
  // Called with the test mail's outcome once it has ended.
  std::function<void(bool sent)> test_mail_done;

  const NotificationForm& form() const { return form_; }

  void accept() override;
  void reject() override;

 private:
  void FormToControls();
  void ControlsToForm();
  void UpdateControls();
  // False after showing the first fault.
  bool Validate();
  void OnTestMail();
  void PollTestMail();

  std::string data_folder_;
  std::string tool_path_;
  const ManagerTexts* texts_;
  NotificationForm form_;

  QCheckBox* mail_switch_;
  QLineEdit* smtp_addr_;
  QLineEdit* smtp_port_;
  QLineEdit* mail_from_;
  std::array<QRadioButton*, 3> auth_{};
  QLineEdit* pop3_addr_;
  QLineEdit* user_;
  QLineEdit* pwd_;
  std::array<QLineEdit*, kNotificationRows> recipients_{};
  QPushButton* test_;
  std::vector<QWidget*> dependents_;
  std::vector<QWidget*> pop3_widgets_;
  std::vector<QWidget*> login_widgets_;

  std::unique_ptr<TestMail> test_mail_;
  QTimer test_timer_;
  int test_elapsed_ms_ = 0;
};

}  // namespace lodesmng
