// Small pieces every window of the manager builds with: controls carry their
// numeric id as object name (the tests and the help texts find them by it),
// and texts come as UTF-8.
#pragma once

#include <QString>
#include <string>

namespace lodesmng::ui {

// `widget`, named by its control id.
template <class W>
W* Named(W* widget, int id) {
  widget->setObjectName(QString::number(id));
  return widget;
}

inline QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace lodesmng::ui
