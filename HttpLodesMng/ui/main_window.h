// The manager's main window (dialog 102): the address and port fields, the
// start, stop, debug-start and show-log buttons, the status texts of the
// server host and the log monitor, and the buttons of later features drawn
// disabled. It drives the supervision core from a 100 ms timer and shows the
// core's messages as non-modal message boxes captioned string 1000. Controls
// carry their ids as object names ("1012").
//
// Thread-safety: the UI thread only (which also starts the children).
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QSystemTrayIcon>
#include <QWidget>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "HttpLodesMng/core/clock_watcher.h"
#include "HttpLodesMng/core/manager_events.h"
#include "HttpLodesMng/core/manager_texts.h"
#include "HttpLodesMng/core/server_settings.h"
#include "HttpLodesMng/core/sleep_inhibitor.h"
#include "HttpLodesMng/core/startup.h"
#include "HttpLodesMng/core/supervisor.h"

namespace lodesmng {

class ManagerServices;
class LogMonitorWindow;

class MainWindow : public QWidget, public ManagerEvents {
 public:
  MainWindow(std::string program_folder, const ManagerTexts* texts, Startup* startup,
             Clocks clocks = Clocks::System());
  ~MainWindow() override;

  // The window's initialisation: folders, address choice, automatic start
  // (only for a current database), and "1" (start hidden when the automatic
  // start was allowed). `server` stands for the fields and the start button.
  // False when the manager's slot cannot be made (the manager then ends).
  bool Initialise(bool start_hidden, std::optional<std::string> server);

  // The exit sequence without its question; `done` runs at its end.
  void ExitWithoutQuestion(std::function<void()> done);

  // Hides the window to the tray, or minimises it where there is no tray,
  // so that it stays within reach.
  void HideToTray();

  // How the exit button asks its question; true for Yes.
  std::function<bool(int id, const std::string& text)> ask;

  // Stop signals seen by the timer start the exit sequence.
  void WatchSignals(const sigset_t* stop_signals) { signals_ = stop_signals; }

  Supervisor& supervisor() { return *supervisor_; }

  // ManagerEvents.
  void ShowMessage(int id, const std::string& text) override;
  // Opens `url` with the desktop's handler; a message names what failed.
  void OpenThroughDesktop(const QUrl& url);
  void Activated() override;
  void StateChanged() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The services the supervisor drives; null before Initialise().
  ManagerServices* Services() const;
  void Build();
  void Tick();
  QString Text(int id) const;
  void TakeFields();

  std::string program_folder_;
  const ManagerTexts* texts_;
  Startup* startup_;
  std::unique_ptr<ServerSettings> settings_;
  std::unique_ptr<Supervisor> supervisor_;
  std::unique_ptr<ClockWatcher> clock_;
  SleepInhibitor inhibitor_;
  QCheckBox* keep_awake_ = nullptr;  // 1016
  QSystemTrayIcon* tray_ = nullptr;
  QRect saved_geometry_;  // where the window was when it was hidden
  const sigset_t* signals_ = nullptr;
  bool exiting_ = false;
  bool closing_ = false;
  std::set<int> keys_down_;
  QTimer timer_;

  QComboBox* address_ = nullptr;        // 1004
  QLineEdit* port_ = nullptr;           // 1005
  QLabel* address_label_ = nullptr;     // 1018
  QLabel* port_label_ = nullptr;        // 1019
  QPushButton* start_ = nullptr;        // 1012
  QPushButton* stop_ = nullptr;         // 1013
  QPushButton* debug_start_ = nullptr;  // 1014
  QLineEdit* server_status_ = nullptr;  // 1000
  QLineEdit* server_record_ = nullptr;  // 1002
  QLineEdit* log_status_ = nullptr;     // 1001
  QLineEdit* log_record_ = nullptr;     // 1003
  QPushButton* show_log_ = nullptr;     // 1009
  QPushButton* mail_settings_ = nullptr;  // 1022
  LogMonitorWindow* log_window_ = nullptr;  // made on first use
};

}  // namespace lodesmng
