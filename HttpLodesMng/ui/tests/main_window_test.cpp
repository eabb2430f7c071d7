// The main window as a person sees it, under Xvfb, with the real server host
// and log monitor as its children. Screenshots of each checked state go to
// LODESTAR_SCREENSHOT_DIR.
#include "HttpLodesMng/ui/main_window.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "HttpLodesMng/core/manager_folders.h"
#include "HttpLodesMng/core/manager_services.h"
#include "HttpLodesMng/core/scheduled_backup.h"
#include "HttpLodesMng/core/sleep_inhibitor.h"
#include "HttpLodesMng/core/server_settings.h"
#include "HttpLodesMng/ui/tests/widget_checks.h"
#include "UpdateLdDb/testing/schema_fixture.h"
#include "ldx/core/host_paths.h"
#include "ldx/core/key_value_file.h"
#include "ldx/core/monitor_log.h"
#include "ldx/core/server_settings_record.h"
#include "platform/process.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace lodesmng {
namespace {

using testing_widgets::Control;
namespace fs = std::filesystem;

// Builds the one QApplication on the first call and returns it on every later call. Every fixture
// calls it before making a widget. argc, argv and the name are static, because QApplication keeps
// references to them for as long as it lives. The object is never deleted, so it lasts to the end
// of the process.
QApplication& App() {
  static int argc = 1;
  static char name[] = "main_window_test";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

// Runs the event loop until `done` holds, at most `timeout_ms`.
bool Until(const std::function<bool()>& done, int timeout_ms = 20000) {
  // The deadline uses the steady clock, so a change of the wall clock neither shortens nor
  // stretches the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // `done` is tested before the deadline. A condition that already holds returns true even with a
  // timeout of 0.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Each pass handles events for up to 20 ms and then sleeps 10 ms, so `done` is looked at about
    // every 30 ms. With a `done` that never holds, the call is a plain event pump: a 300 ms
    // timeout keeps the window live for about that long and then returns false.
    App().processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Every test starts from the same data folder, prepared in the constructor before any MainWindow
// exists. It holds a version-8 database and a server settings record bound to the loopback
// address. home_, texts_ and startup_ are built before the constructor body runs.
class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() {
    App();
    testing_support::CreateVersion8Database(ldx::DatabasePath(DataFolder()));
    ldx::HttpSrvSettingsRecord record;
    record.address = "127.0.0.1";
    // The port is picked free at setup, so the host this test starts can bind it.
    record.port = testing_support::FreeLoopbackPort();
    // The encoded record is written as raw bytes in binary mode. The temporary stream is closed at
    // the end of the statement, so the file is complete before a window reads it.
    const auto bytes = record.Encode();
    std::ofstream(ldx::HttpSrvSettingsPath(DataFolder()), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // startup_ goes to each window by pointer, so this flag is what the window reads at
    // Initialise.
    startup_.database_current = true;
  }

  // Reads the status line whose object name is `id`. Control reports a test failure when no such
  // child exists.
  QString Status(MainWindow& window, int id) { return Control<QLineEdit>(window, id)->text(); }

  // Saves the window as <dir>/<name>.png and checks that it shows something.
  void Screenshot(MainWindow& window, const std::string& name) {
    // The grab must have the window's own size, meaning the whole window was rendered. The helper
    // then checks the colours and saves the file.
    EXPECT_EQ(window.grab().size(), window.size());
    testing_widgets::Screenshot(window, name);
  }

  testing_support::TempHome home_;
  ManagerTexts texts_;
  Startup startup_;
};

// Follows one window through its life: started, running, stopped by the operator, settings changed
// while stopped, the debug chord in both states, the keep-awake box, and the exit.
TEST_F(MainWindowTest, StartStopAndTheDebugChordAsTheOperatorSeesThem) {
  MainWindow window(getenv("LODESTAR_BIN_DIR"), &texts_, &startup_);
  ASSERT_TRUE(window.Initialise(false, std::nullopt));
  ASSERT_TRUE(window.isVisible());
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Korvex Lodestar 管理画面"));

  // Started by itself: both programs are being checked.
  EXPECT_EQ(Status(window, 1000), QStringLiteral("確認中"));
  EXPECT_EQ(Status(window, 1001), QStringLiteral("確認中"));
  // While the host runs, its address and port cannot be edited and control 1012 is disabled, while
  // 1013, 1009 and 1022 stay usable.
  EXPECT_EQ(Control<QComboBox>(window, 1004)->currentText(), QStringLiteral("127.0.0.1"));
  EXPECT_FALSE(Control<QComboBox>(window, 1004)->isEnabled());
  EXPECT_FALSE(Control<QLineEdit>(window, 1005)->isEnabled());
  EXPECT_FALSE(Control<QPushButton>(window, 1012)->isEnabled());
  EXPECT_TRUE(Control<QPushButton>(window, 1013)->isEnabled());
  EXPECT_TRUE(Control<QPushButton>(window, 1009)->isEnabled());
  EXPECT_TRUE(Control<QPushButton>(window, 1022)->isEnabled());
  Screenshot(window, "manager-started");

  // Their first records read and judged: running.
  ASSERT_TRUE(Until([&] {
    // Records are read only when ReadProcToMng is called, so each pass calls it. The loop ends
    // once both programs have a record time other than 0.
    window.supervisor().ReadProcToMng();
    return window.supervisor().state(Supervisor::kServer).record_time != 0 &&
           window.supervisor().state(Supervisor::kLogMonitor).record_time != 0;
  }));
  // One watchdog step judges the records just read. Without it, both status lines would keep the
  // checking text.
  window.supervisor().WatchdogStep();
  EXPECT_EQ(Status(window, 1000), QStringLiteral("動作中"));
  EXPECT_EQ(Status(window, 1001), QStringLiteral("動作中"));
  // The port is random per run, so only the address prefix is checked.
  EXPECT_TRUE(Status(window, 1002).startsWith(QStringLiteral("127.0.0.1:")));
  EXPECT_EQ(Status(window, 1003), QStringLiteral("Ver.1.30"));
  Screenshot(window, "manager-running");

  // While running, the chord asks the host for request logging: no button.
  QTest::keyPress(&window, Qt::Key_D, Qt::ControlModifier);
  QTest::keyPress(&window, Qt::Key_B, Qt::ControlModifier);
  EXPECT_FALSE(Control<QPushButton>(window, 1014)->isVisible());
  QTest::keyRelease(&window, Qt::Key_B, Qt::ControlModifier);
  QTest::keyRelease(&window, Qt::Key_D, Qt::ControlModifier);

  QTest::mouseClick(Control<QPushButton>(window, 1013), Qt::LeftButton);
  ASSERT_TRUE(Until([&] { return Status(window, 1000) == QStringLiteral("停止"); }));
  // Either case is accepted: the address box enabled, or a box with a single entry.
  EXPECT_TRUE(Control<QComboBox>(window, 1004)->isEnabled() ||
              Control<QComboBox>(window, 1004)->count() == 1);
  EXPECT_TRUE(Control<QLineEdit>(window, 1005)->isEnabled());
  EXPECT_TRUE(Control<QPushButton>(window, 1012)->isEnabled());
  EXPECT_FALSE(Control<QPushButton>(window, 1013)->isEnabled());
  EXPECT_EQ(Status(window, 1001), QStringLiteral("動作中"));  // the log monitor runs on
  Screenshot(window, "manager-stopped");

  // The recorded-file settings with the host stopped: written at once, the
  // host not started for them.
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    QCheckBox* save = dialog->findChild<QCheckBox*>("1053");
    ASSERT_TRUE(save->isEnabled());
    // Clicks only when unticked, so the box ends ticked whatever the dialog showed.
    if (!save->isChecked()) save->click();
    dialog->findChild<QLineEdit*>("1006")->setText("/srv/records");
    // With this radio chosen, the record read back below must hold file name pattern 5.
    dialog->findChild<QRadioButton*>("1059")->click();
    dialog->accept();
  });
  // click() returns only once the dialog has closed, so the file is read after the dialog wrote
  // it.
  Control<QPushButton>(window, 1023)->click();
  std::ifstream record_file(ldx::HttpSrvSettingsPath(DataFolder()), std::ios::binary);
  // Reads the whole file through istreambuf_iterator into bytes for Decode.
  const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(record_file), {});
  const auto record = ldx::HttpSrvSettingsRecord::Decode(bytes);
  EXPECT_EQ(record.folder, "/srv/records");
  EXPECT_EQ(record.file_name_pattern, 5);
  // value_or("") turns a missing file into a failed find instead of an empty optional.
  EXPECT_NE(ldx::ReadWholeFile(DataFolder() + "/PluginSettings.txt", nullptr)
                .value_or("")
                .find(std::string(FileNamePatternText(5))),
            std::string::npos);
  // Still unsupervised: saving the settings did not start the host.
  EXPECT_FALSE(window.supervisor().state(Supervisor::kServer).supervised);

  // Stopped: the chord shows the debug start, any other key hides it.
  QTest::keyPress(&window, Qt::Key_D, Qt::ControlModifier);
  QTest::keyPress(&window, Qt::Key_B, Qt::ControlModifier);
  // The same chord now shows control 1014.
  EXPECT_TRUE(Control<QPushButton>(window, 1014)->isVisible());
  Screenshot(window, "manager-debug-start");
  QTest::keyRelease(&window, Qt::Key_B, Qt::ControlModifier);
  QTest::keyRelease(&window, Qt::Key_D, Qt::ControlModifier);
  // Any other key, here a plain A, hides it again.
  QTest::keyClick(&window, Qt::Key_A);
  EXPECT_FALSE(Control<QPushButton>(window, 1014)->isVisible());

  // The keep-awake box writes its choice for the next start, and is ticked
  // only while the computer is really kept awake (asked for by default).
  SleepInhibitor probe;
  std::string why;
  const bool can_hold = probe.Hold(&why);
  probe.Release();
  QCheckBox* keep_awake = Control<QCheckBox>(window, 1016);
  ASSERT_TRUE(keep_awake->isEnabled());
  EXPECT_EQ(keep_awake->isChecked(), can_hold) << why;
  // Unticking writes 0 under the sleep value, and only runs when the box starts ticked.
  if (keep_awake->isChecked()) {
    keep_awake->click();
    EXPECT_FALSE(keep_awake->isChecked());
    EXPECT_EQ(GetRegistryDword("HttpLodesMng", "sleep", 7), 0u);
  }
  // Ticking always writes 1, but the tick shows only where the hold succeeds, as it did for the
  // probe.
  keep_awake->click();
  EXPECT_EQ(keep_awake->isChecked(), can_hold);
  EXPECT_EQ(GetRegistryDword("HttpLodesMng", "sleep", 7), 1u);
  Screenshot(window, "manager-keep-awake");

  bool ended = false;
  // The callback sets `ended`, and the loop waits for it. Afterwards the log monitor has no child
  // pid.
  window.ExitWithoutQuestion([&] { ended = true; });
  EXPECT_TRUE(Until([&] { return ended; }));
  EXPECT_EQ(window.supervisor().child_pid(Supervisor::kLogMonitor), -1);
}

// A backup falls due while another connection holds the database. The test then follows the log
// window, the held start, the restart after the copy, and a host killed with SIGKILL.
TEST_F(MainWindowTest, ABackupHoldsTheStartAKilledHostComesBackAndTheLogShows) {
  BackupSettingsRecord backup;
  backup.enabled = 1;
  backup.folder = home_.path().string() + "/backup";
  backup.generations = 5;
  // 0x7F sets the seven low bits of weekdays.
  backup.weekdays = 0x7F;
  backup.timeout = 300;
  fs::create_directories(DataFolder());
  ASSERT_EQ(SaveBackupSettings(DataFolder() + "/" + kBackupSettingsFile, backup), 0);
  std::atomic<int64_t> offset{0};
  // The window's clock reads time(nullptr) plus `offset`, so setting `offset` moves the window's
  // idea of now without touching the system clock. Ticks still come from the system clocks.
  Clocks clocks{[&] { return static_cast<int64_t>(time(nullptr)) + offset.load(); },
                Clocks::System().ticks};
  MainWindow window(getenv("LODESTAR_BIN_DIR"), &texts_, &startup_, clocks);
  ASSERT_TRUE(window.Initialise(false, std::nullopt));
  Supervisor& supervisor = window.supervisor();
  ASSERT_TRUE(Until([&] {
    supervisor.ReadProcToMng();
    return supervisor.state(Supervisor::kServer).record_time != 0 &&
           supervisor.state(Supervisor::kLogMonitor).record_time != 0;
  }));
  supervisor.WatchdogStep();
  ASSERT_EQ(Status(window, 1000), QStringLiteral("動作中"));

  // The log monitor's records in a window of their own.
  QTest::mouseClick(Control<QPushButton>(window, 1009), Qt::LeftButton);
  auto* log_window = window.findChild<QWidget*>("LogMonitorWindow");
  ASSERT_NE(log_window, nullptr);
  EXPECT_TRUE(log_window->isVisible());
  const std::u16string line = u"ログモニタ表示の確認";
  // The length is counted in UTF-16 units. The remaining arguments are zeros and nulls.
  ASSERT_TRUE(WriteMonitorLog(line.data(), static_cast<int>(line.size()), 0, nullptr, 0, nullptr,
                              0, 0));
  auto* view = log_window->findChild<QPlainTextEdit*>("LogMonitorView");
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->isReadOnly());
  // Polls the read-only view until the written line appears in it.
  ASSERT_TRUE(Until([&] {
    return view->toPlainText().contains(QStringLiteral("ログモニタ表示の確認"));
  }));
  testing_widgets::Screenshot(*log_window, "manager-log-monitor");
  log_window->close();

  // A due backup with the database held by another connection: the copy
  // waits, and neither start nor stop nor the mail settings can be used.
  sqlite3* locker = nullptr;
  // The unique_ptr closes the connection even when a later ASSERT returns early.
  ASSERT_EQ(sqlite3_open(ldx::DatabasePath(DataFolder()).c_str(), &locker), SQLITE_OK);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> close_locker(locker, sqlite3_close);
  sqlite3_busy_timeout(locker, 20000);
  // In SQLite's exclusive locking mode, the lock taken by BEGIN EXCLUSIVE is kept after COMMIT
  // until the connection closes. The database therefore stays locked until close_locker is reset.
  ASSERT_EQ(sqlite3_exec(locker, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // services() is used through its base type, and the cast reaches the backup.
  auto* services = dynamic_cast<ManagerServices*>(supervisor.services());
  ASSERT_NE(services, nullptr);
  const pid_t before = supervisor.child_pid(Supervisor::kServer);
  // Moves the clock one second past the due time. For example, with next_backup at now + 3600,
  // offset becomes 3601. It is set back to 0 right after CheckDue, so later timing uses real time.
  offset = services->backup().next_backup() + 1 - time(nullptr);
  services->backup().CheckDue();
  offset = 0;
  ASSERT_TRUE(services->backup().running());
  // Waits until the host is neither supervised nor still stopping, which means it was stopped for
  // the backup.
  ASSERT_TRUE(Until([&] {
    return !supervisor.state(Supervisor::kServer).supervised &&
           !supervisor.state(Supervisor::kServer).stopping;
  }));
  EXPECT_EQ(Status(window, 1000), QStringLiteral("停止"));
  EXPECT_FALSE(Control<QPushButton>(window, 1012)->isEnabled());
  EXPECT_FALSE(Control<QPushButton>(window, 1013)->isEnabled());
  EXPECT_FALSE(Control<QPushButton>(window, 1022)->isEnabled());
  // The label still shows 0%, because the copy cannot read the locked database.
  EXPECT_EQ(Control<QLabel>(window, 1075)->text(), QStringLiteral("バックアップ中(0%)"));
  Screenshot(window, "manager-backup-running");
  // Clicking 1012 while the copy waits starts nothing, so the host keeps no pid.
  QTest::mouseClick(Control<QPushButton>(window, 1012), Qt::LeftButton);
  EXPECT_EQ(supervisor.child_pid(Supervisor::kServer), -1);
  // Closing the connection releases the lock. The copy then finishes and the host comes back by
  // itself with a new pid.
  close_locker.reset();
  ASSERT_TRUE(Until([&] {
    return !services->backup().running() && supervisor.child_pid(Supervisor::kServer) > 0;
  }));
  EXPECT_NE(supervisor.child_pid(Supervisor::kServer), before);
  EXPECT_FALSE(Control<QPushButton>(window, 1012)->isEnabled());
  EXPECT_TRUE(Control<QPushButton>(window, 1013)->isEnabled());
  EXPECT_TRUE(Control<QPushButton>(window, 1022)->isEnabled());
  // The backup folder holds at least one entry.
  EXPECT_FALSE(fs::directory_iterator(backup.folder) == fs::directory_iterator());  // a copy

  // kill -9 of the host: shown at once, and started again at once.
  const pid_t host = supervisor.child_pid(Supervisor::kServer);
  const int64_t since = time(nullptr);
  // Waits for a record written at or after `since`, so the status is judged from this host's
  // record and not an older one.
  ASSERT_TRUE(Until([&] {
    supervisor.ReadProcToMng();
    return supervisor.state(Supervisor::kServer).record_time >= since;
  }));
  supervisor.WatchdogStep();
  ASSERT_EQ(Status(window, 1000), QStringLiteral("動作中"));
  // SIGKILL cannot be caught, so the host leaves no record of its own stop.
  kill(host, SIGKILL);
  ASSERT_TRUE(Until([&] {
    const pid_t now = supervisor.child_pid(Supervisor::kServer);
    return now > 0 && now != host;
  }, 5000));
  EXPECT_EQ(Status(window, 1000), QStringLiteral("再起動中"));
  Screenshot(window, "manager-host-killed");
  const int64_t restarted = time(nullptr);
  ASSERT_TRUE(Until([&] {
    supervisor.ReadProcToMng();
    return supervisor.state(Supervisor::kServer).record_time >= restarted;
  }));
  supervisor.WatchdogStep();
  EXPECT_EQ(Status(window, 1000), QStringLiteral("動作中"));

  bool ended = false;
  window.ExitWithoutQuestion([&] { ended = true; });
  EXPECT_TRUE(Until([&] { return ended; }));
}

// Checks that neither keys nor the close box end the window. Control 1008 minimises it without a
// tray, and with a tray hides it and restores it at a checked place. Only control 1011, once its
// question is answered yes, stops both programs.
TEST_F(MainWindowTest, HiddenOrMinimisedBroughtBackAndEndedOnlyByTheExitButton) {
  MainWindow window(getenv("LODESTAR_BIN_DIR"), &texts_, &startup_);
  ASSERT_TRUE(window.Initialise(false, std::nullopt));
  ASSERT_TRUE(Until([&] {
    return window.supervisor().child_pid(Supervisor::kServer) > 0 &&
           window.supervisor().child_pid(Supervisor::kLogMonitor) > 0;
  }));
  const pid_t host = window.supervisor().child_pid(Supervisor::kServer);
  const pid_t monitor = window.supervisor().child_pid(Supervisor::kLogMonitor);

  // Esc, Enter and the close box leave it open.
  QTest::keyClick(&window, Qt::Key_Escape);
  QTest::keyClick(&window, Qt::Key_Return);
  window.close();
  // A single pass of processEvents lets the queued key and close events run before visibility is
  // checked.
  App().processEvents();
  EXPECT_TRUE(window.isVisible());

  // Without a notification area the window is minimised, never lost.
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  QTest::mouseClick(Control<QPushButton>(window, 1008), Qt::LeftButton);
  EXPECT_TRUE(Until([&] { return window.isMinimized(); }, 5000));
  window.Activated();
  EXPECT_TRUE(Until([&] { return !window.isMinimized() && window.isVisible(); }, 5000));

  // With one: hidden, and back at its place by the menu or a double click;
  // a place at or above the screen's edge comes back at 10.
  platform::Process trayer = platform::Process::Start("/usr/bin/trayer", {"--expand", "true"});
  ASSERT_TRUE(Until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
  auto* tray = window.findChild<QSystemTrayIcon*>();
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->toolTip(), QStringLiteral("Korvex Lodestar 管理画面"));
  // Places the top at -5, above the screen. Restored through the menu, (0, -5) comes back at (10,
  // 10).
  window.setGeometry(QRect(QPoint(0, -5), window.size()));
  App().processEvents();
  QTest::mouseClick(Control<QPushButton>(window, 1008), Qt::LeftButton);
  EXPECT_FALSE(window.isVisible());
  // The tray's menu holds exactly one action, and triggering it shows the window.
  ASSERT_EQ(tray->contextMenu()->actions().size(), 1);
  tray->contextMenu()->actions().front()->trigger();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.geometry().topLeft(), QPoint(10, 10));
  window.setGeometry(QRect(QPoint(200, 150), window.size()));
  QTest::mouseClick(Control<QPushButton>(window, 1008), Qt::LeftButton);
  EXPECT_FALSE(window.isVisible());
  // Emitting activated stands in for a double click. A place inside the screen, (200, 150), is
  // kept.
  emit tray->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.geometry().topLeft(), QPoint(200, 150));
  Screenshot(window, "manager-back-from-tray");
  // The tray program is ended with SIGTERM and waited for up to 5 s.
  trayer.Kill(SIGTERM);
  trayer.Wait(5000);

  // The exit button: No changes nothing; Yes stops both programs.
  std::vector<int> asked;
  bool yes = false;
  // Every question is recorded by id and answered with `yes`, so the first click is answered no
  // and the second yes.
  window.ask = [&](int id, const std::string&) {
    asked.push_back(id);
    return yes;
  };
  QTest::mouseClick(Control<QPushButton>(window, 1011), Qt::LeftButton);
  // Only pumps events for 300 ms, so a wrongly started stop would have time to show.
  Until([] { return false; }, 300);
  EXPECT_EQ(window.supervisor().child_pid(Supervisor::kServer), host);
  EXPECT_TRUE(window.isVisible());
  yes = true;
  QTest::mouseClick(Control<QPushButton>(window, 1011), Qt::LeftButton);
  EXPECT_TRUE(Until([&] {
    return window.supervisor().child_pid(Supervisor::kServer) == -1 &&
           window.supervisor().child_pid(Supervisor::kLogMonitor) == -1;
  }));
  // Question 2100 was asked once for each click.
  EXPECT_EQ(asked, (std::vector<int>{2100, 2100}));
  // Signal 0 only probes. A nonzero result shows that the pid no longer names a process.
  EXPECT_NE(kill(host, 0), 0);
  EXPECT_NE(kill(monitor, 0), 0);
}

}  // namespace
}  // namespace lodesmng
