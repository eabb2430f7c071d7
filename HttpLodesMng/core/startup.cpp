/*
 * RunStartup takes the single-instance lock or, failing that, posts "activate" to the copy that
 * holds it and reports a second copy. The copy that holds the lock opens the activation slot and
 * runs the database updater, whose code decides whether start-up goes on. PollActivation is then
 * called over and over to turn each "activate" datagram into events.Activated().
 */
#include "HttpLodesMng/core/startup.h"

#include <cstdio>
#include <string_view>
#include <system_error>

#include "platform/process.h"

namespace lodesmng {
namespace {

constexpr std::string_view kActivateMessage = "activate";

std::span<const uint8_t> Bytes(std::string_view text) {
  return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

int RunDatabaseUpdater(const std::string& program_folder, std::string* failure) {
  const std::string path = program_folder + "/" + kUpdaterName;
  platform::Process updater;
  try {
    updater = platform::Process::Start(path, {});
  } catch (const std::system_error& error) {
    if (failure != nullptr) *failure = CannotStart(path, error);
    return kUpdaterNotStarted;
  }
  // Waits without limit; a failed wait, or an updater ended by a signal, gives the manager's own
  // negative codes instead of an exit code.
  if (!updater.Wait(-1)) return kUpdaterWaitFailed;
  if (updater.TermSignal() != 0) return kUpdaterNoExitCode;
  return updater.ExitCode();
}

StartupOutcome RunStartup(const std::string& program_folder, const ManagerTexts& texts,
                          ManagerEvents& events, Startup* startup) {
  try {
    startup->instance_lock = platform::LockFile::TryAcquire(kInstanceLockName);
    if (!startup->instance_lock) {
      // No first copy reading its slot (it is starting or ending): nothing to do.
      (void)platform::PostDatagram(kActivationSlot, Bytes(kActivateMessage));
      return StartupOutcome::kSecondCopy;
    }
    // Under the lock, so a slot left by a copy that died is taken over safely.
    startup->activation = std::make_unique<platform::DatagramReader>(kActivationSlot);
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "HttpLodesMng: %s\n", error.what());
    return StartupOutcome::kStopped;
  }

  std::string failure;
  startup->updater_code = RunDatabaseUpdater(program_folder, &failure);
  // Any negative code stops start-up, but only kUpdaterNotStarted shows a message with the reason;
  // a positive exit code continues with database_current false.
  if (startup->updater_code < 0) {
    if (startup->updater_code == kUpdaterNotStarted) {
      events.ShowMessage(kStrUpdaterFailed, texts.Format(kStrUpdaterFailed, kUpdaterNotStarted));
      events.Explain(failure);
    }
    return StartupOutcome::kStopped;
  }
  startup->database_current = startup->updater_code == 0;
  return StartupOutcome::kContinue;
}

void PollActivation(Startup& startup, ManagerEvents& events, int timeout_ms) {
  if (!startup.activation) return;
  // At most one datagram of up to 64 bytes per call; anything other than exactly "activate" is
  // ignored.
  std::optional<std::vector<uint8_t>> message = startup.activation->Receive(timeout_ms, 64);
  if (message && std::string_view(reinterpret_cast<const char*>(message->data()),
                                  message->size()) == kActivateMessage) {
    events.Activated();
  }
}

}  // namespace lodesmng
