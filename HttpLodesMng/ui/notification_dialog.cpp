/*
 * Builds the warning-mail settings dialog and the small dialog that picks which warning kinds one
 * recipient rule covers, and moves a NotificationForm between that form and the controls. The
 * constructor reads the mail switch from the registry and the rest from Manager_Settings.dat, then
 * FormToControls fills the widgets. OK, Cancel, the test button and the mail switch first copy the
 * widgets back with ControlsToForm before they validate, save, compare or refresh. UpdateControls
 * derives all enabling from the form's switch and authentication choice. A test mail runs in the
 * background: OnTestMail starts it and a 500 ms timer polls it in PollTestMail until it ends or
 * the time limit passes.
 */
#include "HttpLodesMng/ui/notification_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

#include "HttpLodesMng/core/manager_folders.h"
#include "HttpLodesMng/ui/widget_names.h"
#include "platform/utf.h"

namespace lodesmng {

using ui::Named;
using ui::Q;

namespace {

constexpr int kStrSendTestQuestion = 2136;
constexpr int kStrTestSent = 2142;
constexpr int kStrLeaveUnsaved = 2152;
// test_elapsed_ms_ grows by this step on each timer tick, so it counts ticks rather than measuring
// wall time.
constexpr int kTestPollMs = 500;
// After 60000 ms of ticks, that is 120 polls, PollTestMail finishes the test even though it has
// not ended.
constexpr int kTestLimitMs = 60000;

// Ids of the recipient rows' edits, labels and details buttons.
constexpr int kRecipientIds[kNotificationRows] = {1043, 1045, 1047, 1049, 1059, 1061, 1063, 1065};
// Row i uses kLabelIds[i], kRecipientIds[i] and kDetailsIds[i]; for example row 0 is label 1042,
// edit 1043 and details button 1055.
constexpr int kLabelIds[kNotificationRows] = {1042, 1044, 1046, 1048, 1051, 1052, 1053, 1054};
constexpr int kDetailsIds[kNotificationRows] = {1055, 1056, 1057, 1058, 1060, 1062, 1064, 1066};

// Reads an edit's text as a UTF-8 std::string for the form.
std::string S(const QLineEdit* edit) { return edit->text().toStdString(); }

}  // namespace

// The rule is held by reference; the boxes start from it and only accept() writes back, so Cancel
// leaves the rule as it was.
AlarmChoiceDialog::AlarmChoiceDialog(ldx::NotificationSettings::Rule& rule, QWidget* parent)
    : QDialog(parent), rule_(rule) {
  ch_ = Named(new QCheckBox(QStringLiteral("上下限値警報／センサエラー")), 1056);
  battery_ = Named(new QCheckBox(QStringLiteral("電池警報")), 1058);
  comm_ = Named(new QCheckBox(QStringLiteral("無線通信エラー（KestrelBW）")), 1057);
  ext_ps_ = Named(new QCheckBox(QStringLiteral("外部電源警報")), 1059);
  input_ = Named(new QCheckBox(QStringLiteral("接点入力警報（KestrelBM)")), 1060);
  // These two boxes are hidden but still loaded and saved below, so their flags survive a round
  // trip through the dialog.
  ext_ps_->hide();
  input_->hide();
  ch_->setChecked(rule.ch);
  battery_->setChecked(rule.battery);
  comm_->setChecked(rule.comm);
  ext_ps_->setChecked(rule.extPs);
  input_->setChecked(rule.input);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &AlarmChoiceDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &AlarmChoiceDialog::reject);
  auto* layout = new QVBoxLayout(this);
  for (QWidget* box : {ch_, battery_, comm_, ext_ps_, input_}) layout->addWidget(box);
  layout->addWidget(buttons);
}

// Copies all five boxes back, the hidden ones included, before closing Accepted.
void AlarmChoiceDialog::accept() {
  rule_.ch = ch_->isChecked();
  rule_.battery = battery_->isChecked();
  rule_.comm = comm_->isChecked();
  rule_.extPs = ext_ps_->isChecked();
  rule_.input = input_->isChecked();
  QDialog::accept();
}

NotificationDialog::NotificationDialog(std::string data_folder, std::string tool_path,
                                       const ManagerTexts* texts, QWidget* parent)
    : QDialog(parent),
      data_folder_(std::move(data_folder)),
      tool_path_(std::move(tool_path)),
      texts_(texts) {
  setWindowTitle(QStringLiteral("警報メール設定"));
  // The switch is kept out of dependents_, so it stays enabled and can turn the other controls
  // back on.
  mail_switch_ = Named(new QCheckBox(QStringLiteral("警報をEメールに転送する")), 1022);
  // Both helpers register what they make in dependents_, which is the list UpdateControls enables
  // or disables with the switch.
  auto label = [this](const char* text, int id) {
    auto* widget = Named(new QLabel(QString::fromUtf8(text)), id);
    dependents_.push_back(widget);
    return widget;
  };
  auto edit = [this](int id) {
    auto* widget = Named(new QLineEdit, id);
    dependents_.push_back(widget);
    return widget;
  };

  auto* server = new QGridLayout;
  auto* smtp_label = label("SMTPサーバ", 1023);
  smtp_addr_ = edit(1024);
  auto* port_label = label("ポート番号", 1025);
  smtp_port_ = edit(1026);
  auto* from_label = label("差出人アドレス", 1031);
  mail_from_ = edit(1030);
  auto* auth_label = label("認証方式", 1032);
  const char* auth_texts[] = {"なし", "SMTP認証", "POP Before SMTP"};
  auto* auth_row = new QHBoxLayout;
  // Radio i (ids 1034 to 1036) stands for form_.mail_auth value i; a click writes the form
  // directly, without ControlsToForm, and then refreshes the enabling.
  for (int i = 0; i < 3; ++i) {
    auth_[i] = Named(new QRadioButton(QString::fromUtf8(auth_texts[i])), 1034 + i);
    dependents_.push_back(auth_[i]);
    auth_row->addWidget(auth_[i]);
    connect(auth_[i], &QRadioButton::clicked, this, [this, i] {
      form_.mail_auth = i;
      UpdateControls();
    });
  }
  auto* pop3_label = label("POP3サーバ", 1039);
  pop3_addr_ = edit(1038);
  auto* user_label = label("ユーザID", 1037);
  user_ = edit(1033);
  auto* pwd_label = label("パスワード", 1041);
  pwd_ = edit(1040);
  pwd_->setEchoMode(QLineEdit::Password);
  // Only these two groups are further limited by the authentication choice in UpdateControls.
  pop3_widgets_ = {pop3_label, pop3_addr_};
  login_widgets_ = {user_label, user_, pwd_label, pwd_};

  // Rows 0 to 2 take the SMTP fields, row 3 the authentication radios, rows 4 to 6 the POP3
  // server, user and password.
  int row = 0;
  for (auto [name, field] : {std::pair<QWidget*, QWidget*>{smtp_label, smtp_addr_},
                             {port_label, smtp_port_},
                             {from_label, mail_from_}}) {
    server->addWidget(name, row, 0);
    server->addWidget(field, row++, 1);
  }
  server->addWidget(auth_label, row, 0);
  server->addLayout(auth_row, row++, 1);
  for (auto [name, field] : {std::pair<QWidget*, QWidget*>{pop3_label, pop3_addr_},
                             {user_label, user_},
                             {pwd_label, pwd_}}) {
    server->addWidget(name, row, 0);
    server->addWidget(field, row++, 1);
  }

  auto* rows = new QGridLayout;
  for (int i = 0; i < kNotificationRows; ++i) {
    rows->addWidget(label(("送信先" + std::to_string(i + 1)).c_str(), kLabelIds[i]), i, 0);
    recipients_[i] = edit(kRecipientIds[i]);
    rows->addWidget(recipients_[i], i, 1);
    auto* details = Named(new QPushButton(QStringLiteral("詳細 ...")), kDetailsIds[i]);
    dependents_.push_back(details);
    rows->addWidget(details, i, 2);
    // The details dialog edits form_.rules[i] in place and writes it only on its OK, so its exec()
    // result needs no check here.
    connect(details, &QPushButton::clicked, this, [this, i] {
      AlarmChoiceDialog choice(form_.rules[i], this);
      choice.exec();
    });
  }
  test_ = Named(new QPushButton(QStringLiteral("送信テスト...")), 1050);
  dependents_.push_back(test_);
  connect(test_, &QPushButton::clicked, this, [this] { OnTestMail(); });

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &NotificationDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &NotificationDialog::reject);
  // Copying every field first lets UpdateControls see the new switch state without losing text
  // typed since the last copy.
  connect(mail_switch_, &QCheckBox::clicked, this, [this] {
    ControlsToForm();
    UpdateControls();
  });
  // The timer is only configured here; OnTestMail starts it and PollTestMail stops it.
  test_timer_.setInterval(kTestPollMs);
  connect(&test_timer_, &QTimer::timeout, this, [this] { PollTestMail(); });

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(test_);
  bottom->addStretch();
  bottom->addWidget(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(mail_switch_);
  layout->addLayout(server);
  layout->addLayout(rows);
  layout->addLayout(bottom);

  // The test-sent id gets an information box and any other id a warning, both modal; being public,
  // show_message and ask can be replaced after construction.
  show_message = [this](int id, const std::string& text) {
    if (id == kStrTestSent) QMessageBox::information(this, Q(texts_->Text(kStrCaption)), Q(text));
    else QMessageBox::warning(this, Q(texts_->Text(kStrCaption)), Q(text));
  };
  ask = [this](int, const std::string& text) {
    return QMessageBox::question(this, Q(texts_->Text(kStrCaption)), Q(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };

  // The switch is on only when the EnableWarnMail value is 1, with 0 used when it is absent; the
  // remaining fields come from the settings file.
  form_.mail_switch = GetRegistryDword("HttpLodesMng", "EnableWarnMail", 0) == 1;
  const int loaded =
      LoadNotificationForm(data_folder_ + "/Manager_Settings.dat", *texts_, form_);
  // The controls are filled even when loading failed, showing whatever form_ then holds.
  FormToControls();
  if (loaded != 0) {
    // Shown once the dialog is up, over it.
    QTimer::singleShot(0, this, [this, loaded] {
      // The load result is appended to the text, so a return of 3 shows the message followed by
      // "(3)".
      show_message(kStrSettingsReadFailed, texts_->Text(kStrSettingsReadFailed) + "(" +
                                               std::to_string(loaded) + ")");
    });
  }
}

NotificationDialog::~NotificationDialog() = default;

// mail_auth has no line here because UpdateControls, called at the end, sets the radios from it.
void NotificationDialog::FormToControls() {
  mail_switch_->setChecked(form_.mail_switch);
  smtp_addr_->setText(Q(form_.smtp_addr));
  smtp_port_->setText(Q(form_.smtp_port));
  mail_from_->setText(Q(form_.mail_from));
  pop3_addr_->setText(Q(form_.pop3_addr));
  user_->setText(Q(form_.user));
  pwd_->setText(Q(form_.pwd));
  for (int i = 0; i < kNotificationRows; ++i) recipients_[i]->setText(Q(form_.recipients[i]));
  UpdateControls();
}

// mail_auth and the rules are not read here, since their handlers already write form_ directly.
void NotificationDialog::ControlsToForm() {
  form_.mail_switch = mail_switch_->isChecked();
  form_.smtp_addr = S(smtp_addr_);
  form_.smtp_port = S(smtp_port_);
  form_.mail_from = S(mail_from_);
  form_.pop3_addr = S(pop3_addr_);
  form_.user = S(user_);
  form_.pwd = S(pwd_);
  for (int i = 0; i < kNotificationRows; ++i) form_.recipients[i] = S(recipients_[i]);
}

// With the switch off every dependent is disabled; with it on, the POP3 fields need mail_auth 2
// and the user and password need 1 or 2. For example mail_auth 0 disables both groups, and
// mail_auth 1 enables only the login fields.
void NotificationDialog::UpdateControls() {
  const bool on = form_.mail_switch;
  for (QWidget* widget : dependents_) widget->setEnabled(on);
  if (on && form_.mail_auth != 2) {
    for (QWidget* widget : pop3_widgets_) widget->setEnabled(false);
  }
  if (on && form_.mail_auth != 1 && form_.mail_auth != 2) {
    for (QWidget* widget : login_widgets_) widget->setEnabled(false);
  }
  // Setting the radios from the form keeps them in step both after loading and after a click.
  for (int i = 0; i < 3; ++i) auth_[i]->setChecked(form_.mail_auth == i);
  // A running test keeps its button disabled.
  if (test_timer_.isActive()) test_->setEnabled(false);
}

bool NotificationDialog::Validate() {
  // With the switch off nothing is checked, so incomplete fields can still be saved while mail is
  // disabled.
  if (!form_.mail_switch) return true;
  // Returns 0 when the form passes, otherwise a string id that is also the message shown.
  const int refused = ValidateNotificationInput(form_);
  if (refused == 0) return true;
  show_message(refused, texts_->Text(refused));
  return false;
}

// Copies, validates, converts and saves; a refusal keeps the dialog open, while a failed save
// shows its message and still closes the dialog as Rejected.
void NotificationDialog::accept() {
  ControlsToForm();
  if (!Validate()) return;
  const ldx::NotificationSettings settings = ControlsToSettings(form_, *texts_);
  const std::string path = data_folder_ + "/Manager_Settings.dat";
  if (settings.saveFile(platform::Utf8ToUtf16(path).c_str()) != 0) {
    show_message(kStrSettingsWriteFailed, texts_->Text(kStrSettingsWriteFailed));
    done(Rejected);
    return;
  }
  // Written only after the file save succeeded, so a failed save leaves the registry value as it
  // was.
  SetRegistryDword("HttpLodesMng", "EnableWarnMail", form_.mail_switch ? 1 : 0);
  done(settings == form_.loaded ? Rejected : Accepted);
}

// The question comes only when NotificationFormChanged reports a difference; answering No keeps
// the dialog open.
void NotificationDialog::reject() {
  ControlsToForm();
  if (NotificationFormChanged(form_, *texts_) &&
      !ask(kStrLeaveUnsaved, texts_->Text(kStrLeaveUnsaved))) {
    return;
  }
  QDialog::reject();
}

// A click while a test runs is ignored; the question comes before the form is read, and a refusal
// or a failed Start returns without starting the timer.
void NotificationDialog::OnTestMail() {
  if (test_timer_.isActive()) return;
  if (!ask(kStrSendTestQuestion, texts_->Text(kStrSendTestQuestion))) return;
  ControlsToForm();
  if (!Validate()) return;
  // A fresh TestMail for each test; it is dropped again on failure, so PollTestMail only ever runs
  // while one exists.
  test_mail_ = std::make_unique<TestMail>(data_folder_, tool_path_, *texts_);
  std::string message;
  if (!test_mail_->Start(ControlsToSettings(form_, *texts_), message)) {
    test_mail_.reset();
    show_message(kStrSettingsWriteFailed, message);
    return;
  }
  test_->setEnabled(false);
  test_elapsed_ms_ = 0;
  test_timer_.start();
}

// The test is finished as soon as TestMail reports Ended or the elapsed ticks reach the limit,
// whichever comes first.
void NotificationDialog::PollTestMail() {
  test_elapsed_ms_ += kTestPollMs;
  if (!test_mail_->Ended() && test_elapsed_ms_ < kTestLimitMs) return;
  test_timer_.stop();
  std::string message;
  const bool sent = test_mail_->Finish(message);
  // The timer is stopped before UpdateControls, so the test button is enabled again whenever the
  // switch is on.
  test_mail_.reset();
  UpdateControls();
  // A sent test shows kStrTestSent as information, any other outcome id 2140 as a warning, each
  // with the text Finish filled in.
  show_message(sent ? kStrTestSent : 2140, message);
  if (test_mail_done) test_mail_done(sent);
}

}  // namespace lodesmng
