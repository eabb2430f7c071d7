// Logwarden <own path>: the log monitor. Keeps the records other processes
// send to the monitor-log slot as lines of <data>/Log/Logwarden.log (rotated
// at 1 MiB, six files at most), tells the manager it lives with a status
// record at once and every 5 s, and obeys the manager's commands: "halt"
// ends it (as SIGTERM and SIGINT do) with 0, "show" prints the log file's
// path and its newest 100 lines to the standard output. A second copy ends
// with 1, as does a start that cannot make its slots or its file.
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "ldx/core/host_paths.h"
#include "ldx/core/mailslot_log_record.h"
#include "ldx/core/manager_messages.h"
#include "platform/datagram.h"
#include "platform/lock_file.h"
#include "platform/start_signals.h"
#include "platform/utf.h"
#include "tools/Logwarden/record_line.h"
#include "tools/Logwarden/rotating_log.h"

namespace {

constexpr char kLockName[] = "Logwarden.lock";
constexpr auto kStatusInterval = std::chrono::seconds(5);
constexpr int kRecordWaitMs = 100;
constexpr size_t kShownLines = 100;

void PostStatus(const std::u16string& status) {
  const std::vector<uint8_t> record =
      ldx::EncodeStatusRecord(time(nullptr), status, ldx::kLogMonitorStatusKind);
  (void)platform::PostDatagram(kSlotProcToMng, record);  // no manager: nobody to tell
}

void Show(const logwarden::RotatingLog& log) {
  std::printf("%s\n", log.Path().c_str());
  for (const std::string& line : log.NewestLines(kShownLines)) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Writes every record waiting now (after waiting up to `wait_ms` for the
// first).
void DrainRecords(platform::DatagramReader& records, logwarden::RotatingLog& log, int wait_ms) {
  while (std::optional<std::vector<uint8_t>> bytes =
             records.Receive(wait_ms, MailslotLogRecord::kSize)) {
    wait_ms = 0;
    std::optional<MailslotLogRecord> record = MailslotLogRecord::Decode(*bytes);
    if (!record) continue;  // not a record: dropped
    errno = 0;
    if (!log.Append(logwarden::FormatRecordLine(*record))) {
      const int error = errno;
      std::fprintf(stderr, "Logwarden: cannot write to %s (%s): the record is lost\n",
                   log.Path().c_str(), error != 0 ? std::strerror(error) : "nothing written");
    }
  }
}

int Run() {
  // The manager starts us in a process group of our own, so we are a
  // background job of its terminal: with `stty tostop` the first line we
  // write there would stop us (SIGTTOU), records, status and "halt" with
  // us. Ignored, the line goes through; a hung-up terminal fails it (EIO),
  // and it is dropped.
  signal(SIGTTOU, SIG_IGN);
  // One it was started with ignored stays out: blocked, it would be queued
  // and taken all the same.
  const sigset_t stop_signals = platform::NotIgnoredAtStart({SIGTERM, SIGINT});
  sigprocmask(SIG_BLOCK, &stop_signals, nullptr);

  std::optional<platform::LockFile> lock = platform::LockFile::TryAcquire(kLockName);
  if (!lock) {
    std::fputs("Logwarden: another copy is running\n", stderr);
    return 1;
  }
  const std::string data = ldx::DefaultDataFolder();
  if (data.empty()) {
    std::fputs("Logwarden: neither XDG_DOCUMENTS_DIR nor HOME is set\n", stderr);
    return 1;
  }
  logwarden::RotatingLog log(data + "/Log");
  platform::DatagramReader records(kSlotProcToLog);
  platform::DatagramReader commands(kSlotMngToLog);
  const std::u16string status = u"Ver." + platform::Utf8ToUtf16(LODESTAR_VERSION);

  auto next_status = std::chrono::steady_clock::now();
  const timespec no_wait{0, 0};
  for (;;) {
    if (std::chrono::steady_clock::now() >= next_status) {
      PostStatus(status);
      next_status += kStatusInterval;
    }
    DrainRecords(records, log, kRecordWaitMs);
    while (std::optional<std::vector<uint8_t>> bytes =
               commands.Receive(0, MailslotLogRecord::kSize)) {
      std::optional<MailslotLogRecord> command = MailslotLogRecord::Decode(*bytes);
      if (!command) continue;
      const std::u16string text = command->MessageText();
      if (text == u"halt") {
        DrainRecords(records, log, 0);
        return 0;
      }
      if (text == u"show") Show(log);
    }
    if (sigtimedwait(&stop_signals, nullptr, &no_wait) > 0) {
      DrainRecords(records, log, 0);
      return 0;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  (void)argv;
  if (argc > 2) {
    std::fputs("usage: Logwarden [own path]\n", stderr);
    return 1;
  }
  try {
    return Run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Logwarden: %s\n", error.what());
    return 1;
  }
}
