// The recorded-file settings dialog as a person sees it, under Xvfb.
#include "HttpLodesMng/ui/recorded_file_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "HttpLodesMng/ui/tests/widget_checks.h"

namespace lodesmng {
namespace {

using testing_widgets::Control;
using testing_widgets::Screenshot;

// Builds a QApplication only when none exists yet. argc and argv are static so they outlive it,
// and it is never deleted.
class RecordedFileDialogTest : public ::testing::Test {
 protected:
  RecordedFileDialogTest() {
    static int argc = 1;
    static char name[] = "recorded_file_dialog_test";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
  }

  ManagerTexts texts_;
  std::vector<int> messages_;
};

TEST_F(RecordedFileDialogTest, StoppedHostEditsDemandsAFolderAndKeepsChoices) {
  // Values start as {-1, "", 0, 9} with the host stopped. Button 3 is hidden while the host is
  // stopped.
  RecordedFileDialog dialog({-1, "", 0, 9}, false, &texts_);
  dialog.show_message = [this](int id, const std::string&) { messages_.push_back(id); };
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ファイル保存の設定"));
  EXPECT_FALSE(Control<QCheckBox>(dialog, 1053)->isChecked());
  EXPECT_FALSE(Control<QCheckBox>(dialog, 1015)->isEnabled());
  EXPECT_TRUE(Control<QRadioButton>(dialog, 1054)->isChecked());  // 9 reads as 0
  EXPECT_FALSE(Control<QPushButton>(dialog, 3)->isVisible());

  // OK demands a folder, even with saving off; one over 255 bytes too.
  dialog.accept();
  Control<QLineEdit>(dialog, 1006)->setText(QString(256, 'f'));
  dialog.accept();
  EXPECT_EQ(messages_, (std::vector<int>{2119, 2119}));
  EXPECT_TRUE(dialog.isVisible());

  // Ticking the box keeps the choices; the example follows the radio.
  Control<QCheckBox>(dialog, 1053)->click();
  Control<QRadioButton>(dialog, 1058)->click();
  Control<QCheckBox>(dialog, 1015)->click();
  Control<QCheckBox>(dialog, 1053)->click();
  Control<QCheckBox>(dialog, 1053)->click();
  EXPECT_TRUE(Control<QRadioButton>(dialog, 1058)->isChecked());
  EXPECT_TRUE(Control<QLabel>(dialog, 1023)->text().endsWith("-5214AB12.qsz"));
  Screenshot(dialog, "recorded-file-dialog");
  Control<QLineEdit>(dialog, 1006)->setText("/srv/records");
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // Box 1053 gives save_records 1, box 1015 gives separate_serial 1, and radio 1058 gives pattern
  // 4.
  EXPECT_EQ(dialog.values().save_records, 1);
  EXPECT_EQ(dialog.values().folder, "/srv/records");
  EXPECT_EQ(dialog.values().separate_serial, 1);
  EXPECT_EQ(dialog.values().file_name_pattern, 4);
}

TEST_F(RecordedFileDialogTest, RunningHostOnlyShowsWithACloseButton) {
  // Values start as {1, "/srv/records", 1, 2} with the host running. Pattern 2 shows as radio
  // 1056, ticked but disabled.
  RecordedFileDialog dialog({1, "/srv/records", 1, 2}, true, &texts_);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.windowTitle(),
            QStringLiteral("ファイル保存の設定 (Lodestar動作中は変更できません)"));
  EXPECT_TRUE(Control<QPushButton>(dialog, 3)->isVisible());
  // Only buttons 3 and 1007 may be visible.
  for (const QPushButton* button : dialog.findChildren<QPushButton*>()) {
    if (button->objectName() != "3" && button->objectName() != "1007") {
      EXPECT_FALSE(button->isVisible()) << button->text().toStdString();
    }
  }
  EXPECT_FALSE(Control<QCheckBox>(dialog, 1053)->isEnabled());
  EXPECT_FALSE(Control<QRadioButton>(dialog, 1056)->isEnabled());
  EXPECT_TRUE(Control<QRadioButton>(dialog, 1056)->isChecked());
  Screenshot(dialog, "recorded-file-dialog-running");
  // Closing with button 3 ends as Rejected, and the folder it started with is still in the values.
  Control<QPushButton>(dialog, 3)->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(dialog.values().folder, "/srv/records");
}

}  // namespace
}  // namespace lodesmng
