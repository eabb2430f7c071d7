#include "HttpLodesMng/core/manager_services.h"

#include "HttpLodesMng/core/manager_folders.h"
#include "HttpLodesMng/core/server_settings.h"
#include "ldx/core/monitor_log.h"
#include "platform/utf.h"

namespace lodesmng {

constexpr int kStrDiscoveryFailed = 2147;

ManagerServices::ManagerServices(Options options, Supervisor* supervisor,
                                 const ServerSettings* settings, const ManagerTexts* texts,
                                 Clocks clocks)
    : options_(std::move(options)),
      supervisor_(supervisor),
      settings_(settings),
      texts_(texts),
      mail_(MailSender::Options{options_.data_folder, options_.program_folder + "/Mailprobe", 60000,
                                clocks.now, {}},
            *texts),
      backup_(options_.data_folder, supervisor, texts,
              [this](bool paused) { mail_.SetPaused(paused); }, clocks) {}

ManagerServices::~ManagerServices() {
  mail_.RequestStop();
  if (mail_thread_.joinable()) mail_thread_.join();
}

void ManagerServices::OnTimer(int id) {
  switch (id) {
    case kTimerWatchdog:
      backup_.CheckDue();
      break;
    case kTimerDiscovery:
      OpenDiscovery();
      break;
    case kTimerMail:
      StartMailRound();
      break;
    default:
      break;
  }
}

void ManagerServices::Poll() {
  backup_.Poll();
  if (discovery_ && (supervisor_->started_address() != served_address_ ||
                     supervisor_->started_port() != served_port_) &&
      !supervisor_->started_address().empty()) {
    const bool moves = DiscoveryListenAddress(supervisor_->started_address()).s_addr !=
                       DiscoveryListenAddress(served_address_).s_addr;
    served_address_ = supervisor_->started_address();
    served_port_ = supervisor_->started_port();
    if (moves) {
      // The host went onto or off a loopback address: the socket listens
      // where the new one is reached.
      discovery_.reset();
      StartDiscovery();
    } else {
      discovery_->SetServed(served_address_, served_port_);
    }
  }
}

void ManagerServices::OpenDiscovery() {
  if (discovery_) return;  // made once; one that failed is not tried again
  // The host's last start, or the saved settings before any start.
  served_address_ = supervisor_->started_address();
  served_port_ = supervisor_->started_port();
  if (served_address_.empty()) {
    served_address_ = settings_->record().address;
    served_port_ = settings_->record().port;
  }
  if (served_address_.empty()) {
    // Nothing to answer for yet: the next start tries again.
    const std::u16string text = platform::Utf8ToUtf16(texts_->Text(kStrDiscoveryFailed));
    WriteMonitorLog(text.data(), static_cast<int>(text.size()), 0, nullptr, 0, nullptr, 0, 1);
    return;
  }
  StartDiscovery();
}

void ManagerServices::StartDiscovery() {
  DiscoveryResponder::Options o;
  o.address = served_address_;
  o.receive_port = options_.discovery_receive_port;
  o.reply_port = options_.discovery_reply_port;
  o.program_folder = options_.program_folder;
  // Taken now, like the address: Poll() passes on later starts.
  const int32_t port = served_port_;
  o.http_port = [port] { return port; };
  o.debug = [] { return GetRegistryDword(kServerProgram, "debug", 0) != 0; };
  discovery_ = std::make_unique<DiscoveryResponder>(std::move(o), *texts_);
  discovery_->Start();
}

void ManagerServices::StartMailRound() {
  // No round while a backup runs; one round thread at a time.
  if (backup_.running() || mail_running_) return;
  if (mail_thread_.joinable()) mail_thread_.join();
  mail_running_ = true;
  const bool recover = !std::exchange(mail_recovered_, true);
  mail_thread_ = std::thread([this, recover] {
    if (recover) mail_.RecoverInterrupted();
    mail_.RunRound();
    mail_running_ = false;
  });
}

}  // namespace lodesmng
