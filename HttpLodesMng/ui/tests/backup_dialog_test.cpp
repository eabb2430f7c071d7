// The backup settings dialog as a person sees it, under Xvfb; a screenshot
// goes to LODESTAR_SCREENSHOT_DIR.
#include "HttpLodesMng/ui/backup_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "HttpLodesMng/ui/tests/widget_checks.h"
#include "testing/temp_dir.h"

namespace lodesmng {
namespace {

using testing_widgets::Control;
using testing_widgets::Screenshot;

// One QApplication for the whole test binary, made on first use by the fixture's constructor and
// kept until the process ends.
QApplication& App() {
  static int argc = 1;
  static char name[] = "backup_dialog_test";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

class BackupDialogTest : public ::testing::Test {
 protected:
  BackupDialogTest() { App(); }

  testing_support::TempDir dir_;
  ManagerTexts texts_;
};

// Saves a known record, checks that the dialog shows it, that bad input is refused without
// touching the file, and that a changed form saves exactly what the controls show.
TEST_F(BackupDialogTest, ShowsTheFileRefusesBadInputAndSavesWhatItShows) {
  const std::string path = dir_.file(kBackupSettingsFile);
  BackupSettingsRecord stored;
  stored.enabled = 1;
  stored.folder = "/srv/lodestar/backup";
  stored.generations = 7;
  stored.weekdays = 0b0001000;  // Wednesday
  stored.start = 2 * 3600 + 30 * 60;
  stored.timeout = 1200;
  ASSERT_EQ(SaveBackupSettings(path, stored), 0);

  BackupDialog dialog(path, &texts_);
  std::vector<int> messages;
  dialog.show_message = [&](int id, const std::string&) { messages.push_back(id); };
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_TRUE(Control<QCheckBox>(dialog, 1057)->isChecked());
  EXPECT_EQ(Control<QLineEdit>(dialog, 1060)->text(), "/srv/lodestar/backup");
  EXPECT_EQ(Control<QComboBox>(dialog, 1062)->currentText(), "7");
  // The stored time-out of 1200 seconds appears as 20, in minutes.
  EXPECT_EQ(Control<QComboBox>(dialog, 1076)->currentText(), "20");
  EXPECT_TRUE(Control<QCheckBox>(dialog, 1069)->isChecked());
  EXPECT_FALSE(Control<QCheckBox>(dialog, 1066)->isChecked());
  EXPECT_EQ(Control<QComboBox>(dialog, 1074)->currentText(), "2");
  EXPECT_EQ(Control<QComboBox>(dialog, 1075)->currentText(), "30");
  Screenshot(dialog, "backup-dialog");

  // No weekday: 2154; an empty folder or one over 255 bytes: 2153.
  Control<QCheckBox>(dialog, 1069)->setChecked(false);
  // Each refused accept adds one message id and leaves the dialog open.
  dialog.accept();
  Control<QLineEdit>(dialog, 1060)->setText("");
  dialog.accept();
  // A slash plus 255 letters is 256 bytes, one over the limit.
  Control<QLineEdit>(dialog, 1060)->setText(QString("/") + QString(255, 'a'));
  dialog.accept();
  EXPECT_EQ(messages, (std::vector<int>{2154, 2153, 2153}));
  EXPECT_TRUE(dialog.isVisible());  // stays open
  BackupSettingsRecord unchanged;
  ASSERT_EQ(LoadBackupSettings(path, unchanged), 0);
  EXPECT_EQ(unchanged.folder, "/srv/lodestar/backup");

  // Unchecking the switch disables the rest.
  Control<QCheckBox>(dialog, 1057)->setChecked(false);
  EXPECT_FALSE(Control<QLineEdit>(dialog, 1060)->isEnabled());
  Control<QCheckBox>(dialog, 1057)->setChecked(true);
  EXPECT_TRUE(Control<QLineEdit>(dialog, 1060)->isEnabled());

  Control<QLineEdit>(dialog, 1060)->setText("/srv/other");
  Control<QCheckBox>(dialog, 1066)->setChecked(true);
  Control<QCheckBox>(dialog, 1072)->setChecked(true);
  // Index 99 saves 100 generations, one more than the index.
  Control<QComboBox>(dialog, 1062)->setCurrentIndex(99);
  // Index 4 saves a time-out of 3600 seconds.
  Control<QComboBox>(dialog, 1076)->setCurrentIndex(4);
  Control<QComboBox>(dialog, 1074)->setCurrentIndex(23);
  // Hour index 23 with minute index 5 saves 23 * 3600 + 50 * 60, so the minute list steps by ten.
  Control<QComboBox>(dialog, 1075)->setCurrentIndex(5);
  Screenshot(dialog, "backup-dialog-changed");
  dialog.accept();
  EXPECT_EQ(messages.size(), 3u);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  BackupSettingsRecord saved;
  ASSERT_EQ(LoadBackupSettings(path, saved), 0);
  EXPECT_EQ(saved.enabled, 1);
  EXPECT_EQ(saved.folder, "/srv/other");
  EXPECT_EQ(saved.generations, 100);
  EXPECT_EQ(saved.timeout, 3600);
  // Boxes 1066 and 1072 checked with 1069 cleared give these two bits instead of the stored one.
  EXPECT_EQ(saved.weekdays, 0b1000001);
  EXPECT_EQ(saved.start, 23 * 3600 + 50 * 60);
}

TEST_F(BackupDialogTest, MissingFileShowsAnEmptyDisabledScheduleAndAFailedSaveStillCloses) {
  // The folder does not exist, so both the load and the save of this path fail.
  const std::string path = dir_.path().string() + "/no-such-folder/" + kBackupSettingsFile;
  BackupDialog dialog(path, &texts_);
  std::vector<int> messages;
  dialog.show_message = [&](int id, const std::string&) { messages.push_back(id); };
  EXPECT_FALSE(Control<QCheckBox>(dialog, 1057)->isChecked());
  EXPECT_FALSE(Control<QComboBox>(dialog, 1062)->isEnabled());
  EXPECT_EQ(Control<QComboBox>(dialog, 1062)->currentText(), "1");  // 0 generations read as 1
  EXPECT_EQ(Control<QComboBox>(dialog, 1076)->currentText(), "5");  // no time-out read as 5 min
  // The failed save reports 2120, yet the dialog still ends Accepted.
  dialog.accept();
  EXPECT_EQ(messages, std::vector<int>{2120});
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace lodesmng
