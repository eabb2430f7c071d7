// Writes the installation's default warning-mail settings file: no mail
// server, and the eight rules the manager edits, none of them on and each
// covering every kind of warning (the dialog keeps a row's kinds when a
// recipient is typed into it). The
// manager copies it into the data folder at its first start; the plug-ins
// refuse to load without that copy.
//
// Usage: make_default_notification_settings <output file>
#include <cstdio>

#include "ldx/core/notification_settings.h"
#include "platform/utf.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
    return 2;
  }
  ldx::NotificationSettings settings;
  settings.rules.resize(8);
  const int rc = settings.saveFile(platform::Utf8ToUtf16(argv[1]).c_str());
  if (rc != 0) {
    std::fprintf(stderr, "%s: cannot write %s (%d)\n", argv[0], argv[1], rc);
    return 1;
  }
  return 0;
}
