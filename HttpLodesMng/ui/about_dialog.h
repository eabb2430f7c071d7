// The version dialog (dialog 100): the manager's version, the versions the
// host and the log monitor report, and the host's loaded plug-ins. Controls
// carry their ids as object names ("1052").
//
// Thread-safety: the UI thread only.
#pragma once

#include <QDialog>

#include "HttpLodesMng/core/about.h"

namespace lodesmng {

class AboutDialog : public QDialog {
 public:
  explicit AboutDialog(const AboutTexts& texts, QWidget* parent = nullptr);
};

}  // namespace lodesmng
