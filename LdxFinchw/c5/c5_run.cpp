/*
 * Runs command 5, the warning post, and owns the module-wide mail workers. StartC5MailWorkers
 * builds the workers from the plugin option and publishes them under workersMutex.
 * StopC5MailWorkers takes them out under the lock and stops them outside it. Request threads take
 * a shared copy through Workers, so a request in flight keeps its workers alive even while they
 * are being removed. C5Run::Run picks a path by the model code of the request serial. Codes 9-14
 * and 26-28 go through C5WarnProcessor and may pass a mail job to the workers, codes 29-31 are
 * parsed as an XML warning file and stored, and any other code throws kUnknownModel.
 */
#include "LdxFinchw/c5/c5_run.h"

#include <memory>
#include <mutex>

#include "LdxFinchw/c5/c5_warn_mail_worker.h"
#include "LdxFinchw/c5/c5_warn_processor.h"
#include "LdxFinchw/c5/c5_warn_update_db.h"
#include "LdxFinchw/c5/error_codes.h"
#include "LdxFinchw/c5/warn_data.h"
#include "LdxFinchw/plugin_option.h"
#include "ldx/core/folder.h"
#include "ldx/plugin/db/latest_logger.h"
#include "ldx/plugin/db/lent_connection.h"
#include "ldx/plugin/db/model_code.h"
#include "ldx/plugin/options/error_codes.h"
#include "platform/utf.h"

namespace LdxFinchw {
namespace {

// The count of zero bytes appended after the success line of the reply.
constexpr size_t kReplyBlockSize = 14;

std::mutex workersMutex;
std::shared_ptr<C5WarnMailWorkers> workers;  // guarded by workersMutex

// Returns a copy taken under the lock, so callers use it without holding the mutex. The copy is
// null before Start and after Stop.
std::shared_ptr<C5WarnMailWorkers> Workers() {
  std::lock_guard lock(workersMutex);
  return workers;
}

const uint8_t* Bytes(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

}  // namespace

void StartC5MailWorkers(const LdxFinchwPluginOption& option) {
  C5WarnMailWorkers::Config config;
  config.dataFolder = platform::Utf16ToUtf8(option.srvMyDocDir());
  config.toolPath = platform::Utf16ToUtf8(GetExeFolder()) + "/Mailprobe";
  // What the tool said on a failed attempt goes to the host's console; its
  // messenger takes lines from any thread and outlives the workers.
  KxLodestarPlugin::IMessenger* messenger =
      option.host() != nullptr ? option.host()->GetMessenger() : nullptr;
  // Without a messenger, config.report keeps its default value.
  if (messenger != nullptr) {
    config.report = [messenger](const std::u16string& line) {
      messenger->Error(nullptr, line.c_str());
    };
  }
  // Stale inputs are cleared before the new workers exist, so files those workers create are never
  // removed by this step.
  C5WarnMailWorkers::RemoveStaleInputs(config.dataFolder);
  auto made = std::make_shared<C5WarnMailWorkers>(config);
  // The lock is held only to publish; the workers are constructed outside it.
  std::lock_guard lock(workersMutex);
  workers = std::move(made);
}

void StopC5MailWorkers() {
  std::shared_ptr<C5WarnMailWorkers> stopping;
  {
    std::lock_guard lock(workersMutex);
    // The swap empties the global under the lock, so a second Stop finds null and returns. stop()
    // then runs without the lock, so Workers() callers are not blocked by the join.
    stopping.swap(workers);
  }
  if (!stopping) return;
  try {
    stopping->stop();
  } catch (const std::exception&) {
    // Only a failed join can throw here; the module goes all the same.
  }
}

void C5Run::Run(CommandReply& reply) {
  reply.messageKey = "LdxFinchw.C5.failure";
  (void)ReadPostedPart();
  // This check runs before the model dispatch, so a logger that must first post its settings is
  // told so before anything is stored.
  if (NeedPostSettings(reply.serial)) throw NeedPostSettingsException(c5::kNeedSettings);
  const uint32_t model = korvex::ModelCodeFromSerial(runPrm.serial);
  if ((model >= 9 && model <= 14) || (model >= 26 && model <= 28)) {
    DoUpdateDatabase(reply);
  } else if (model >= 29 && model <= 31) {
    UpdateFinchA(reply);
  } else {
    throw ldx::Exception(c5::kUnknownModel, 0);
  }
  // Reached only when the chosen path returned; any throw leaves the failure key set at the start.
  WriteReply(reply);
}

void C5Run::DoUpdateDatabase(CommandReply& reply) {
  const uint8_t* begin = Bytes(runPrm.payloadBegin);
  const uint8_t* end = Bytes(runPrm.payloadEnd);
  const ldx::WarnData::File file = ldx::WarnData::Read(begin, end);
  // The reply names the first device of the file.
  if (file.devices.empty()) throw ldx::Exception(c5::kNoDevice, 0);
  reply.serial = file.devices.front().serial;
  reply.deviceName = file.devices.front().name;
  CheckPoint(c5::kPathACheckPoint);
  sqlite3* db = Connection();

  C5WarnProcessor::Settings settings;
  settings.japanese = runPrm.option->language() == ldx::PluginOption::kLanguageJapanese;
  settings.from = from;
  settings.mailSwitch = C5WarnProcessor::IsWarnMailEnabled(runPrm.option->company());
  settings.lookup = Lookup();
  C5WarnProcessor processor(settings);
  processor.run(db, &cancel, begin, end, runPrm.runTime);

  // A mail job is queued only when warning mail is enabled and the processor composed a text.
  if (!settings.mailSwitch || processor.mailText().empty()) return;
  const std::shared_ptr<C5WarnMailWorkers> mailWorkers = Workers();
  if (!mailWorkers) return;  // the module is unloading
  mailWorkers->start(
      C5WarnMailWorkers::MakeJob(settings.lookup, runPrm.serial, processor.device(), from,
                                 processor.channelEvent(), processor.batteryEvent()),
      processor.mailText());
}

void C5Run::UpdateFinchA(CommandReply& reply) {
  korvex::XmlElement root;
  // ParseC5WarnBody rejects a length above the int range.
  ParseC5WarnBody(Bytes(runPrm.payloadBegin), runPrm.payloadEnd - runPrm.payloadBegin, root);
  if (root.name.empty()) throw ldx::Exception(c5::kNoRootElement, 0);
  if (root.name != u"file") throw ldx::Exception(c5::kRootNotFile, 0);
  C5WarnDataFile file = ReadC5WarnDataFile(root);
  CheckC5WarnDataFile(file);
  reply.serial = file.device.serial;
  reply.deviceName = file.device.name;
  CheckPoint(c5::kPathBCheckPoint);

  ldx::Database::LatestLogger query{Connection(), &cancel, c5::kLatestLoggerQuery};
  ldx::Database::LatestLogger::Condition condition;
  condition.serials = {file.device.serial};
  const auto found = query.get(condition);
  // A logger the latest-state store does not know is asked to post its settings.
  if (found.loggers.empty()) throw NeedPostSettingsException(c5::kNoLatestLogger);
  file.device.logger = found.loggers.front();
  updateDatabase2(file);
}

void C5Run::updateDatabase2(C5WarnDataFile& file) {
  C5WarnStoreContext context;
  context.connection = Connection();
  context.cancel = &cancel;
  context.runTime = runPrm.runTime;
  context.settings = &runPrm.option->notificationSettings;
  context.from = from;
  context.lookup = Lookup();
  context.mailUsesServerZone = runPrm.option->C5MailPcTimeInfo;
  StoreC5WarnDataFile(file, context);
}

// Clears text and key so that the reply carries only the success line and the zero block.
void C5Run::WriteReply(CommandReply& reply) {
  reply.status = 0;
  reply.text.clear();
  reply.messageKey.clear();
  SetReply(reply, SuccessLine(5) + std::string(kReplyBlockSize, '\0'));
}

sqlite3* C5Run::Connection() const {
  KxLodestarPlugin::IHost* host = runPrm.option != nullptr ? runPrm.option->host() : nullptr;
  return ldx::Database::LentConnection(host);
}

C5TextLookup C5Run::Lookup() const {
  // The lambda captures this, so it is valid only while this C5Run object lives.
  return [this](const char* key) { return platform::Utf16ToUtf8(GetText(key)); };
}

}  // namespace LdxFinchw
