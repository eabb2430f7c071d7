/*
 * Builds the version dialog from an AboutTexts: an icon, a fixed version line, labels for the
 * title, server and log monitor versions, a list of plug-in lines and an OK button. NamedLabel
 * gives each label its numeric id as its object name, so the labels can be found by id.
 */
#include "HttpLodesMng/ui/about_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace lodesmng {
namespace {

QLabel* NamedLabel(const std::string& text, int id) {
  auto* label = new QLabel(QString::fromStdString(text));
  label->setObjectName(QString::number(id));
  return label;
}

}  // namespace

AboutDialog::AboutDialog(const AboutTexts& texts, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("バージョン情報"));
  auto* icon = new QLabel;
  // Uses the style's standard information icon when the application has no window icon, so the
  // icon label always has a picture.
  icon->setPixmap(QApplication::windowIcon().isNull()
                      ? style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32)
                      : QApplication::windowIcon().pixmap(32, 32));
  auto* plugins = new QListWidget;
  plugins->setObjectName(QStringLiteral("1052"));
  // Each line that ListLines returns from texts.plugins becomes one list item.
  for (const std::string& line : ListLines(texts.plugins)) {
    plugins->addItem(QString::fromStdString(line));
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &AboutDialog::accept);

  auto* lines = new QVBoxLayout;
  lines->addWidget(new QLabel(QStringLiteral("Korvex Lodestar 管理画面, Ver.2.22")));
  lines->addWidget(NamedLabel(texts.title, 1051));
  lines->addWidget(NamedLabel(texts.server, 1021));
  lines->addWidget(NamedLabel(texts.log_monitor, 1022));
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addLayout(lines, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(plugins);
  layout->addWidget(buttons);
}

}  // namespace lodesmng
