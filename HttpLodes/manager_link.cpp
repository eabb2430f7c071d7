/*
 * Links the server to its manager by datagrams. Start posts one status record and the plug-in
 * version list, then runs two threads: one posts the status every kStatusIntervalMs, the other
 * polls for commands. Both threads watch stopping_ under mu_. Stop sets it, wakes the status
 * thread at once and joins both; the command thread notices within one poll period. Each command
 * arrives as a mailslot log record whose text picks the halt or debug-request callback, and that
 * callback runs on the command thread.
 */
#include "HttpLodes/manager_link.h"

#include <time.h>

#include "ldx/core/mailslot_log_record.h"
#include "ldx/core/manager_messages.h"
#include "platform/datagram.h"
#include "platform/utf.h"

namespace httplodes {
namespace {

// The longest one Receive blocks, and so the longest Stop waits for the command thread to see
// stopping_.
constexpr int kCommandPollMs = 200;

}  // namespace

ManagerLink::ManagerLink(std::string status_text, Messenger* messenger,
                         std::function<void()> on_halt, std::function<void()> on_debug_request)
    : status_text_(platform::Utf8ToUtf16(status_text)),
      messenger_(messenger),
      on_halt_(std::move(on_halt)),
      on_debug_request_(std::move(on_debug_request)) {}

ManagerLink::~ManagerLink() { Stop(); }

void ManagerLink::Start(const std::vector<std::string>& plugin_versions) {
  PostStatus();
  std::vector<uint8_t> list = ldx::EncodePluginList(plugin_versions);
  (void)platform::PostDatagram(kSlotProcToMng, list);  // no manager: nobody to tell
  // Both threads capture this, so they must be joined before the object goes; the destructor's
  // Stop does that.
  status_thread_ = std::thread([this] { SendStatus(); });
  command_thread_ = std::thread([this] { ReadCommands(); });
}

void ManagerLink::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (status_thread_.joinable()) status_thread_.join();
  if (command_thread_.joinable()) command_thread_.join();
}

void ManagerLink::PostStatus() {
  std::vector<uint8_t> record = ldx::EncodeStatusRecord(time(nullptr), status_text_);
  (void)platform::PostDatagram(kSlotProcToMng, record);  // no manager: nobody to tell
}

void ManagerLink::SendStatus() {
  std::unique_lock<std::mutex> lock(mu_);
  // wait_for returns false on a time-out while stopping_ is false, so each interval posts once;
  // notify_all ends the loop without waiting out the interval.
  while (!wake_.wait_for(lock, std::chrono::milliseconds(kStatusIntervalMs),
                         [this] { return stopping_; })) {
    // The lock is released around the post, so Stop is not held up while a datagram is sent.
    lock.unlock();
    PostStatus();
    lock.lock();
  }
}

void ManagerLink::ReadCommands() {
  std::unique_ptr<platform::DatagramReader> reader;
  try {
    reader = std::make_unique<platform::DatagramReader>(kSlotMngToSrv);
  } catch (const std::exception& e) {
    // Without a reader only this thread ends; the status thread keeps posting.
    messenger_->Report(Messenger::Level::kError,
                       std::string("the manager's commands cannot be received: ") + e.what());
    return;
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
    }
    std::optional<std::vector<uint8_t>> message;
    try {
      message = reader->Receive(kCommandPollMs, MailslotLogRecord::kSize);
    } catch (const std::exception& e) {
      messenger_->Report(Messenger::Level::kError,
                         std::string("receiving the manager's commands failed: ") + e.what());
      return;
    }
    // No message means the poll timed out; the loop then checks stopping_ again.
    if (!message) continue;
    std::optional<MailslotLogRecord> record = MailslotLogRecord::Decode(*message);
    if (!record) continue;  // not a command record
    std::u16string command = record->MessageText();
    // A record whose text matches neither command is ignored.
    if (command == u"halt") {
      messenger_->Report(Messenger::Level::kInfo, "halt from the manager: stopping");
      on_halt_();
    } else if (command == u"DebugRequest") {
      messenger_->Report(Messenger::Level::kInfo,
                         "DebugRequest from the manager: logging requests");
      on_debug_request_();
    }
  }
}

}  // namespace httplodes
