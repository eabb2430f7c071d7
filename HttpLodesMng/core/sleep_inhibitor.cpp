/*
 * Holds a logind "sleep" block inhibitor as the descriptor in fd_: Hold asks logind for it over
 * the system bus, Release closes it, and KeepAwakeWhenAsked takes it only when the registry value
 * allows.
 */
#include "HttpLodesMng/core/sleep_inhibitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <cstdio>

#include "HttpLodesMng/core/manager_folders.h"

namespace lodesmng {

bool SleepInhibitor::Hold(std::string* error) {
  if (held()) return true;
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    *error = "no system bus: " + bus.lastError().message().toStdString();
    return false;
  }
  QDBusInterface login("org.freedesktop.login1", "/org/freedesktop/login1",
                       "org.freedesktop.login1.Manager", bus);
  QDBusReply<QDBusUnixFileDescriptor> reply =
      login.call("Inhibit", QStringLiteral("sleep"), QStringLiteral("Korvex Lodestar"),
                 QStringLiteral("The data-collection server is running"), QStringLiteral("block"));
  if (!reply.isValid() || !reply.value().isValid()) {
    *error = "logind refused the inhibitor: " + reply.error().message().toStdString();
    return false;
  }
  // A close-on-exec copy of the descriptor, kept after the reply's own descriptor object goes;
  // programs started later do not inherit it. A failed copy returns false and leaves error
  // untouched.
  fd_ = fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
  return fd_ >= 0;
}

void SleepInhibitor::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool KeepAwakeWhenAsked(SleepInhibitor& inhibitor) {
  // Any value other than 1 skips the inhibitor without asking logind.
  if (GetRegistryDword("HttpLodesMng", "sleep", 1) != 1) return false;
  std::string error;
  if (!inhibitor.Hold(&error)) {
    std::fprintf(stderr, "HttpLodesMng: the computer cannot be kept awake (%s)\n", error.c_str());
  }
  return inhibitor.held();
}

}  // namespace lodesmng
