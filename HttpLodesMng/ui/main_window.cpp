/*
 * The manager's main window builds the server fields, status lines, tool buttons and tray icon,
 * and wires each control to a Supervisor that runs the server and the log monitor. Initialise must
 * follow construction: it opens the slot, fills the fields, may start the server and then starts
 * the 100 ms timer, whose Tick polls for signals, clock changes, the supervisor and activation
 * requests. StateChanged copies the supervisor's Controls and program states into the widgets. The
 * window refuses to close until the supervisor's exit sets closing_, and an application-wide event
 * filter passes key presses to the supervisor.
 */
#include "HttpLodesMng/ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QMenu>
#include <QStyle>
#include <cstdio>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QVBoxLayout>
#include <ctime>

#include "HttpLodesMng/core/discovery.h"
#include "HttpLodesMng/core/initialisation.h"
#include "HttpLodesMng/core/manager_folders.h"
#include "HttpLodesMng/core/manager_services.h"
#include "HttpLodesMng/ui/about_dialog.h"
#include "HttpLodesMng/ui/backup_dialog.h"
#include "HttpLodesMng/ui/log_monitor_window.h"
#include "HttpLodesMng/ui/notification_dialog.h"
#include "HttpLodesMng/ui/recorded_file_dialog.h"
#include "HttpLodesMng/ui/widget_names.h"
#include "platform/utf.h"

namespace lodesmng {

using ui::Named;
using ui::Q;

namespace {

constexpr int kTickMs = 100;
constexpr int kStrMailSettingsChanged = 2161;
constexpr int kStrNotWhileStopped = 2151;
constexpr int kStrExitQuestion = 2100;
constexpr char kHelpFile[] = "KXLodestar.chm";

QLineEdit* ReadOnlyText(int id) {
  auto* text = Named(new QLineEdit, id);
  text->setReadOnly(true);
  text->setFocusPolicy(Qt::NoFocus);
  return text;
}

}  // namespace

MainWindow::MainWindow(std::string program_folder, const ManagerTexts* texts, Startup* startup,
                       Clocks clocks)
    : program_folder_(std::move(program_folder)), texts_(texts), startup_(startup) {
  // settings_ must exist first because supervisor_ is given its pointer.
  settings_ = std::make_unique<ServerSettings>(DataFolder(), texts_, this);
  supervisor_ = std::make_unique<Supervisor>(program_folder_, settings_.get(), texts_, this,
                                             std::move(clocks));
  Build();
  // Installed on the application, the filter sees key events for every widget wherever the focus
  // is. The destructor removes it.
  qApp->installEventFilter(this);
  // The timer is connected here but started only at the end of Initialise, so no tick runs before
  // supervision is prepared.
  connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

MainWindow::~MainWindow() { qApp->removeEventFilter(this); }

QString MainWindow::Text(int id) const { return Q(texts_->Text(id)); }

void MainWindow::Build() {
  setWindowTitle(Text(kStrCaption));
  auto* settings_box = new QGroupBox(QStringLiteral("Lodestar設定"));
  auto* grid = new QGridLayout(settings_box);
  address_label_ = Named(new QLabel(QStringLiteral("サーバアドレス")), 1018);
  address_ = Named(new QComboBox, 1004);
  address_->setMinimumWidth(160);
  port_label_ = Named(new QLabel(QStringLiteral("ポート番号")), 1019);
  port_ = Named(new QLineEdit, 1005);
  start_ = Named(new QPushButton(QStringLiteral("開始")), 1012);
  stop_ = Named(new QPushButton(QStringLiteral("停止")), 1013);
  debug_start_ = Named(new QPushButton(QStringLiteral("開始(DEBUG)")), 1014);
  // Stays hidden until StateChanged shows it from controls.debug_visible.
  debug_start_->hide();
  grid->addWidget(address_label_, 0, 0);
  grid->addWidget(address_, 0, 1);
  grid->addWidget(port_label_, 1, 0);
  grid->addWidget(port_, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(start_);
  buttons->addWidget(stop_);
  buttons->addWidget(debug_start_);
  grid->addLayout(buttons, 2, 0, 1, 2);
  server_status_ = ReadOnlyText(1000);
  server_record_ = ReadOnlyText(1002);
  log_status_ = ReadOnlyText(1001);
  log_record_ = ReadOnlyText(1003);
  grid->addWidget(new QLabel(QStringLiteral("Lodestar")), 3, 0);
  grid->addWidget(server_status_, 3, 1);
  grid->addWidget(server_record_, 4, 1);
  grid->addWidget(new QLabel(QStringLiteral("ログモニタ")), 5, 0);
  grid->addWidget(log_status_, 5, 1);
  grid->addWidget(log_record_, 6, 1);

  auto* backup_label = Named(new QLabel, 1075);
  keep_awake_ =
      Named(new QCheckBox(QStringLiteral("コンピュータがスリープ状態にならないようにする")), 1016);
  auto* tools = new QGridLayout;
  auto* file_settings = Named(new QPushButton(QStringLiteral("ファイル保存設定...")), 1023);
  tools->addWidget(file_settings, 0, 0);
  mail_settings_ = Named(new QPushButton(QStringLiteral("警報メール設定...")), 1022);
  tools->addWidget(mail_settings_, 0, 1);
  auto* devices = Named(new QPushButton(QStringLiteral("機器の管理...")), 1024);
  tools->addWidget(devices, 1, 0);
  auto* backup = Named(new QPushButton(QStringLiteral("バックアップ...")), 1025);
  tools->addWidget(backup, 1, 1);
  show_log_ = Named(new QPushButton(QStringLiteral("ログモニタ表示")), 1009);
  tools->addWidget(show_log_, 2, 0);
  auto* links = new QHBoxLayout;
  auto* version = Named(new QLabel(QStringLiteral("<a href=\"version\">バージョン情報</a>")), 1010);
  links->addWidget(version);
  auto* help = Named(new QLabel(QStringLiteral("<a href=\"help\">ヘルプ</a>")), 1017);
  links->addWidget(help);
  links->addStretch();
  auto* bottom = new QHBoxLayout;
  auto* to_tray = Named(new QPushButton(QStringLiteral("タスクトレイへ格納")), 1008);
  auto* exit = Named(new QPushButton(QStringLiteral("システムの終了")), 1011);
  bottom->addWidget(to_tray);
  bottom->addWidget(exit);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(settings_box);
  layout->addWidget(backup_label);
  layout->addWidget(keep_awake_);
  layout->addLayout(tools);
  layout->addLayout(links);
  layout->addLayout(bottom);

  // The address and port as typed are handed over before each start, so a start uses the fields as
  // they are shown.
  connect(start_, &QPushButton::clicked, this, [this] {
    TakeFields();
    supervisor_->OnStart();
  });
  connect(debug_start_, &QPushButton::clicked, this, [this] {
    TakeFields();
    supervisor_->OnDebugStart();
  });
  connect(stop_, &QPushButton::clicked, this, [this] { supervisor_->OnStop(); });
  connect(show_log_, &QPushButton::clicked, this, [this] {
    // OnShowLogMonitor decides whether to go on. The window is created once, owned by this window,
    // and reused on later clicks.
    if (!supervisor_->OnShowLogMonitor()) return;
    // The log monitor itself has no window: its records are shown here.
    if (log_window_ == nullptr) {
      log_window_ = new LogMonitorWindow(DataFolder() + "/Log/Logwarden.log",
                                         QStringLiteral("ログモニタ"), this);
    }
    log_window_->show();
    log_window_->raise();
    log_window_->activateWindow();
  });
  connect(backup, &QPushButton::clicked, this, [this] {
    BackupDialog dialog(DataFolder() + "/" + kBackupSettingsFile, texts_, this);
    // The backup service reloads its settings only when Services() returns one; Cancel changes
    // nothing.
    if (dialog.exec() == QDialog::Accepted && Services() != nullptr) {
      Services()->backup().ReloadSettings();
    }
  });
  connect(file_settings, &QPushButton::clicked, this, [this] {
    // The dialog works on a copy of the values. The record changes only on OK, and then the
    // settings are written together with the current address and port fields.
    auto& record = settings_->mutable_record();
    RecordedFileDialog dialog({record.save_records, record.folder, record.separate_serial,
                               record.file_name_pattern},
                              supervisor_->state(Supervisor::kServer).supervised, texts_, this);
    if (dialog.exec() != QDialog::Accepted) return;
    // The plug-ins take the new values at the host's next start.
    record.save_records = dialog.values().save_records;
    record.folder = dialog.values().folder;
    record.separate_serial = dialog.values().separate_serial;
    record.file_name_pattern = dialog.values().file_name_pattern;
    settings_->WriteHttpSrvSettings(address_->currentText().toStdString(),
                                    port_->text().toStdString());
  });
  connect(mail_settings_, &QPushButton::clicked, this, [this] {
    // The mail tool's path is given relative to the program folder. Only OK tells the supervisor
    // that the plug-in settings changed, with text 2161.
    NotificationDialog dialog(DataFolder(), program_folder_ + "/Mailprobe", texts_, this);
    if (dialog.exec() == QDialog::Accepted) {
      supervisor_->OnPluginSettingsChanged(texts_->Text(kStrMailSettingsChanged));
    }
  });
  connect(to_tray, &QPushButton::clicked, this, [this] { HideToTray(); });
  connect(exit, &QPushButton::clicked, this, [this] {
    // exiting_ ignores further exit clicks while an exit is running. ask is replaceable and asks
    // Yes or No by default.
    if (exiting_ || !ask(kStrExitQuestion, texts_->Text(kStrExitQuestion))) return;
    ExitWithoutQuestion([] { qApp->quit(); });
  });
  // The lambdas above call ask only when clicked, so it is assigned before any use.
  ask = [this](int, const std::string& text) {
    return QMessageBox::question(this, Text(kStrCaption), Q(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  // Uses the style's computer icon when the window has no icon of its own.
  tray_ = new QSystemTrayIcon(windowIcon().isNull()
                                  ? style()->standardIcon(QStyle::SP_ComputerIcon)
                                  : windowIcon(),
                              this);
  tray_->setToolTip(Text(kStrCaption));
  auto* tray_menu = new QMenu(this);
  connect(tray_menu->addAction(QStringLiteral("Korvex Lodestar 管理画面を開く")),
          &QAction::triggered, this, [this] { Activated(); });
  tray_->setContextMenu(tray_menu);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::DoubleClick) Activated();
  });
  tray_->show();
  // clicked fires only on user clicks, so the setChecked below does not call this again. The
  // registry gets the value that was clicked, even when holding failed.
  connect(keep_awake_, &QCheckBox::clicked, this, [this](bool on) {
    std::string error;
    if (!on) {
      inhibitor_.Release();
    } else if (!inhibitor_.Hold(&error)) {
      keep_awake_->setChecked(false);  // the box shows what holds
      ShowMessage(0, "The computer cannot be kept awake: " + error);
    }
    SetRegistryDword("HttpLodesMng", "sleep", on ? 1 : 0);
  });
  connect(devices, &QPushButton::clicked, this, [this] {
    // The admin page comes from the running server, so it is refused with 2151 unless the server
    // is supervised.
    if (!supervisor_->state(Supervisor::kServer).supervised) {
      ShowMessage(kStrNotWhileStopped, texts_->Text(kStrNotWhileStopped));
      return;
    }
    const auto& record = settings_->record();
    OpenThroughDesktop(QUrl(QStringLiteral("http://%1:%2/admin/")
                                .arg(Q(record.address))
                                .arg(record.port)));
  });
  connect(version, &QLabel::linkActivated, this, [this] {
    // record_text is UTF-16 and is converted to UTF-8 for the about texts.
    const auto status = [this](Supervisor::Which which) {
      return platform::Utf16ToUtf8(supervisor_->state(which).record_text);
    };
    AboutDialog dialog(MakeAboutTexts(*texts_, ReadVersionText(program_folder_),
                                      status(Supervisor::kServer), status(Supervisor::kLogMonitor),
                                      supervisor_->plugin_list()),
                       this);
    dialog.exec();
  });
  connect(help, &QLabel::linkActivated, this, [this] {
    OpenThroughDesktop(QUrl::fromLocalFile(Q(program_folder_ + "/" + kHelpFile)));
  });
  // Label 1075: the next backup time, or the progress of a running copy.
  connect(&timer_, &QTimer::timeout, backup_label, [this, backup_label] {
    if (Services() != nullptr) backup_label->setText(QString::fromStdString(Services()->backup().Label()));
  });
}

// dynamic_cast gives null when services() is null or of another type, and every caller here checks
// for that.
ManagerServices* MainWindow::Services() const {
  return dynamic_cast<ManagerServices*>(supervisor_->services());
}

void MainWindow::TakeFields() {
  supervisor_->address_field = address_->currentText().toStdString();
  supervisor_->port_field = port_->text().toStdString();
}

// Returns false only when the slot or the clock watcher cannot be created. The fields are filled
// before StateChanged, and the start decision comes before the choice to hide.
bool MainWindow::Initialise(bool start_hidden, std::optional<std::string> server) {
  try {
    supervisor_->OpenSlot();
    clock_ = std::make_unique<ClockWatcher>();
  } catch (const std::exception&) {
    QMessageBox::critical(nullptr, Text(kStrCaption), QStringLiteral("MailSlot Create Err!"));
    return false;
  }
  const FieldChoice fields =
      PrepareSupervision(*supervisor_, settings_.get(), program_folder_, *texts_, *this);
  for (const std::string& address : fields.addresses) address_->addItem(Q(address));
  address_->setCurrentText(Q(fields.address));
  address_->setEnabled(fields.list_enabled);
  port_->setText(Q(fields.port));
  keep_awake_->setChecked(KeepAwakeWhenAsked(inhibitor_));
  StateChanged();

  // When the database is not current, neither the automatic start nor a server given to Initialise
  // is started; the start button still works.
  bool auto_start = fields.auto_start;
  if (!startup_->database_current) {
    auto_start = false;
    ShowMessage(0, "The database is not current (updater code " +
                       std::to_string(startup_->updater_code) +
                       "): the server is not started by itself. It can still be started with " +
                       "the start button.");
  }
  if (server) {
    const size_t colon = server->rfind(':');
    address_->setCurrentText(Q(server->substr(0, colon)));
    // On this combo box, which is not editable, setCurrentText only selects an existing item, so
    // an unknown address is added first and then selected.
    if (address_->currentText() != Q(server->substr(0, colon))) {
      address_->addItem(Q(server->substr(0, colon)));
      address_->setCurrentText(Q(server->substr(0, colon)));
    }
    port_->setText(colon == std::string::npos ? QString() : Q(server->substr(colon + 1)));
    if (startup_->database_current) {
      TakeFields();
      supervisor_->OnStart();
    }
  } else if (auto_start) {
    supervisor_->AutoStart();
  }
  // Hidden only when asked and auto_start is still set; an out-of-date database keeps the window
  // visible.
  if (start_hidden && auto_start) {
    HideToTray();
  } else {
    show();
  }
  timer_.start(kTickMs);
  return true;
}

// Runs every 100 ms on the UI thread once Initialise has started the timer.
void MainWindow::Tick() {
  if (signals_ != nullptr && !exiting_) {
    const timespec no_wait{0, 0};
    // A zero timeout turns sigtimedwait into a poll. A pending signal starts the exit once,
    // because exiting_ then skips this block.
    if (sigtimedwait(signals_, nullptr, &no_wait) > 0) {
      ExitWithoutQuestion([] { qApp->quit(); });
    }
  }
  // Clock changes are checked on each tick before the supervisor is polled.
  if (clock_ && clock_->Changed()) supervisor_->ClockChanged();
  supervisor_->Poll();
  PollActivation(*startup_, *this, 0);
}

// closing_ is set only when the supervisor reports that the exit is done, so closeEvent accepts
// only from then on, and done runs after the flag is set.
void MainWindow::ExitWithoutQuestion(std::function<void()> done) {
  exiting_ = true;
  supervisor_->Exit([this, done = std::move(done)] {
    closing_ = true;
    done();
  });
}

void MainWindow::OpenThroughDesktop(const QUrl& url) {
  if (!QDesktopServices::openUrl(url)) {
    ShowMessage(0, "Cannot open " + url.toDisplayString().toStdString());
  }
}

// The box is non-modal and deleted on close, so showing it from the tick path does not wait for
// the user. The id is not used.
void MainWindow::ShowMessage(int id, const std::string& text) {
  (void)id;
  auto* box =
      new QMessageBox(QMessageBox::Information, Text(kStrCaption), Q(text), QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
}

// The geometry is saved first so Activated can restore it. Without a notification area, the window
// is minimised instead of hidden.
void MainWindow::HideToTray() {
  saved_geometry_ = geometry();
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    std::fprintf(stderr, "HttpLodesMng: no notification area: the window is minimised instead\n");
    showMinimized();
    return;
  }
  hide();
}

void MainWindow::Activated() {
  // As the tray's "open": back to its size and place, in front.
  if (isHidden() && saved_geometry_.isValid()) {
    QRect place = saved_geometry_;
    // A saved corner at 0 or less is moved to 10: a corner at (-8, 0) becomes (10, 10).
    place.moveTo(place.left() <= 0 ? 10 : place.left(), place.top() <= 0 ? 10 : place.top());
    setGeometry(place);
  }
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::StateChanged() {
  const Supervisor::Controls& controls = supervisor_->controls();
  for (QWidget* field : {static_cast<QWidget*>(port_), static_cast<QWidget*>(address_label_),
                         static_cast<QWidget*>(port_label_)}) {
    field->setEnabled(controls.fields);
  }
  // The address list is enabled only when the fields are editable and it holds anything but
  // exactly one address, so a single address stays fixed.
  if (!controls.fields) address_->setEnabled(false);
  if (controls.fields && address_->count() != 1) address_->setEnabled(true);
  start_->setEnabled(controls.start);
  stop_->setEnabled(controls.stop);
  debug_start_->setEnabled(controls.debug_start);
  debug_start_->setVisible(controls.debug_visible);
  show_log_->setEnabled(controls.show_log);
  mail_settings_->setEnabled(controls.restarting_settings);
  auto status = [this](const Supervisor::ProgramState& state, QLineEdit* status_text,
                       QLineEdit* record_text) {
    // kStatusNone blanks the status line instead of looking up a text.
    status_text->setText(state.status == kStatusNone ? QString() : Text(state.status));
    record_text->setText(Q(platform::Utf16ToUtf8(state.record_text)));
  };
  status(supervisor_->state(Supervisor::kServer), server_status_, server_record_);
  status(supervisor_->state(Supervisor::kLogMonitor), log_status_, log_record_);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Only the exit sequence ends the manager: closing the window would leave
  // the programs it supervises without supervision.
  if (closing_) {
    event->accept();
  } else {
    event->ignore();
  }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (!key->isAutoRepeat()) {
      if (event->type() == QEvent::KeyRelease) {
        keys_down_.erase(key->key());
      } else {
        keys_down_.insert(key->key());
        // The chord is Ctrl held with D and B down together. keys_down_ follows presses and
        // releases, and auto-repeats are skipped, so a held key counts once.
        const bool chord = (key->modifiers() & Qt::ControlModifier) != 0 &&
                           keys_down_.count(Qt::Key_D) != 0 && keys_down_.count(Qt::Key_B) != 0;
        // A bare Ctrl press is passed on only when it completes the chord; every other press is
        // passed on with the chord state.
        if (key->key() != Qt::Key_Control || chord) supervisor_->OnKey(chord);
      }
    }
  }
  // Always returns the base class's result, so every event still reaches its widget.
  return QWidget::eventFilter(watched, event);
}

}  // namespace lodesmng
