// The version dialog as a person sees it, under Xvfb.
#include "HttpLodesMng/ui/about_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include "HttpLodesMng/ui/tests/widget_checks.h"

namespace lodesmng {
namespace {

// The plugin text names one file twice; the list must show each plugin once, so it holds two rows
// with the second file in row 1.
TEST(AboutDialogTest, ShowsVersionsAndEachPluginOnce) {
  static int argc = 1;
  static char name[] = "about_dialog_test";
  static char* argv[] = {name, nullptr};
  // A QApplication must exist before any widget and only one may exist, so it is created only if
  // no earlier test made it.
  if (QApplication::instance() == nullptr) new QApplication(argc, argv);
  const ManagerTexts texts;
  AboutDialog dialog(MakeAboutTexts(texts, "2.22", "Ver.1.30", "",
                                    "Switchyard.so Ver.1.30\r\nLdxKestrel.so Ver.1.30\r\n"
                                    "Switchyard.so Ver.1.30\r\n"));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // Controls are found by their id object names.
  EXPECT_EQ(dialog.findChild<QLabel*>("1051")->text(), QStringLiteral("Korvex Lodestar Ver.2.22"));
  EXPECT_EQ(dialog.findChild<QLabel*>("1022")->text(), QStringLiteral("ログモニタ ----"));
  QListWidget* list = dialog.findChild<QListWidget*>("1052");
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(1)->text(), "LdxKestrel.so Ver.1.30");
  testing_widgets::Screenshot(dialog, "about-dialog");
}

}  // namespace
}  // namespace lodesmng
