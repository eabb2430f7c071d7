/*
 * The machinery shared by every command. Execute stamps the run time, starts the deadline and
 * calls the command's Run, then turns each kind of failure into a reply. A FinchA logger without
 * stored settings gets "R=0,2". Timeouts and cancels get "R=0,0" with the message and command
 * number. Other errors are also reported on the messenger first. Commands call CheckPoint between
 * steps to honour Cancel and the deadline. ReadPostedPart checks the part's headers and returns
 * the quoted file name. NeedPostSettings asks the database whether a FinchA logger has settings
 * stored.
 */
#include "LdxFinchw/run_base.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <vector>

#include "LdxFinchw/error_codes.h"
#include "LdxFinchw/plugin_option.h"
#include "ldx/plugin/base/errors.h"
#include "ldx/plugin/db/device_id.h"
#include "ldx/plugin/db/lent_connection.h"
#include "ldx/plugin/db/model_code.h"
#include "ldx/plugin/db/select_rows.h"
#include "ldx/plugin/db/t_finch_setting.h"
#include "ldx/plugin/options/error_codes.h"

namespace LdxFinchw {
namespace {

bool IsFinchA(uint32_t serial) {
  const uint32_t model = korvex::ModelCodeFromSerial(serial);
  // Model codes 29 to 31 post under the part name "fincha" and are the only ones checked for
  // stored settings.
  return model >= 29 && model <= 31;
}

// First position from `from` that is not a blank.
size_t SkipBlanks(std::string_view v, size_t from) {
  // A start at or past the end gives npos directly. For example "form-data;" has s1 = 9, so the
  // next start is 10, which equals the size, and the caller's "nothing after" check fires.
  return from >= v.size() ? std::string_view::npos : v.find_first_not_of(' ', from);
}

}  // namespace

int64_t NowUtc() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void RunBase::StartTimer() {
  const int32_t timeout = runPrm.option != nullptr ? runPrm.option->timeoutSeconds() : 0;
  // The deadline is at least one second away, even with a timeout of 0 or no option. A 30-second
  // timeout started at time t gives t+30, and CheckPoint throws only once the clock passes that.
  deadline = NowUtc() + std::max<int32_t>(timeout, 1);
}

void RunBase::CheckPoint(int32_t code) const {
  // Cancel is checked before time, so a command that is both cancelled and overdue reports the
  // cancel.
  if (cancel.load()) throw ldx::CancelException(code);
  if (NowUtc() > deadline) throw ldx::TimeoutException(code);
}

void RunBase::Execute(CommandReply& reply) {
  runPrm.runTime = NowUtc();
  try {
    StartTimer();
    reply.serial = runPrm.serial;
    Run(reply);
  } catch (const NeedPostSettingsException& e) {
    reply.status = 0;
    reply.text.clear();
    reply.messageKey.clear();
    SetReply(reply, "R=0,2\r\n" + e.what() + "\r\n");
  } catch (const ldx::TimeoutException& e) {
    // Timeouts and cancels get only the error reply; they are not reported on the messenger.
    MakeErrorReply(runPrm, e, reply);
  } catch (const ldx::CancelException& e) {
    MakeErrorReply(runPrm, e, reply);
  } catch (const ldx::DatabaseException& e) {
    ReportError(e.message);
    MakeErrorReply(runPrm, e, reply);
  } catch (const ldx::Exception& e) {
    ReportError(e.whatW());
    MakeErrorReply(runPrm, e, reply);
  } catch (...) {
    const ldx::Exception e(error::kUnexpected, 0);
    ReportError(e.whatW());
    MakeErrorReply(runPrm, e, reply);
  }
}

KxLodestarPlugin::IMessenger& RunBase::Messenger() const {
  KxLodestarPlugin::IHost* host = runPrm.option != nullptr ? runPrm.option->host() : nullptr;
  KxLodestarPlugin::IMessenger* messenger = host != nullptr ? host->GetMessenger() : nullptr;
  // Unlike the request object's Messenger, a missing messenger throws kNoHostForMessage here
  // instead of returning null.
  if (messenger == nullptr) throw ldx::Exception(ldx::option_error::kNoHostForMessage, 0);
  return *messenger;
}

void RunBase::ReportError(const std::u16string& text) { Messenger().Error(this, text.c_str()); }

void RunBase::ReportNotice(const std::u16string& text) { Messenger().Notice(this, text.c_str()); }

void RunBase::MakeErrorReply(const RunPrm& prm, const ldx::Exception& e, CommandReply& reply) {
  reply.status = e.code;
  // For example, command 3 failing gives "R=0,0\r\n<what>\r\nc=3\r\n".
  SetReply(reply, "R=0,0\r\n" + e.what() + "\r\nc=" + std::to_string(prm.command) + "\r\n");
}

std::string RunBase::SuccessLine(int command) { return "R=" + std::to_string(command) + ",0\r\n"; }

void RunBase::SetReply(CommandReply& reply, std::string body) {
  reply.header = kReplyHeader;
  reply.body = std::move(body);
}

std::u16string RunBase::GetText(const char* key) const {
  // Without an option the text is empty with no error; with an option but no messenger, the call
  // throws.
  if (runPrm.option == nullptr) return {};
  KxLodestarPlugin::IHost* host = runPrm.option->host();
  KxLodestarPlugin::IMessenger* messenger = host != nullptr ? host->GetMessenger() : nullptr;
  if (messenger == nullptr) throw ldx::Exception(ldx::option_error::kNoHostForMessage, 0);
  const char16_t* text = messenger->GetText(key, 1);
  return text != nullptr ? std::u16string(text) : std::u16string();
}

std::string RunBase::ReadPostedPart() const {
  using namespace error;
  const auto& headers = runPrm.request->parts.at(0)->headers;
  const auto type = headers.find("content-type");
  if (type == headers.end()) throw ldx::Exception(kNoContentType, 0);
  // The value must match exactly, so a content type carrying parameters is refused.
  if (type->second != "application/octet-stream") throw ldx::Exception(kBadContentType, 0);

  const auto disposition = headers.find("content-disposition");
  if (disposition == headers.end()) throw ldx::Exception(kNoContentDisposition, 0);
  const std::string_view v = disposition->second;
  const auto fail = [](int32_t code) { throw ldx::Exception(code, 0); };
  constexpr size_t npos = std::string_view::npos;

  const size_t p1 = SkipBlanks(v, 0);
  if (p1 == npos) fail(kDispositionBlank);
  const size_t s1 = v.find(';', p1);
  if (s1 == npos) fail(kDispositionNoFirstSemicolon);
  // The token between the skipped blanks and the first ';' must be exactly "form-data"; blanks
  // before the ';' make it fail.
  if (v.substr(p1, s1 - p1) != "form-data") fail(kDispositionNotFormData);

  const size_t p2 = SkipBlanks(v, s1 + 1);
  if (p2 == npos) fail(kDispositionNothingAfterType);
  const size_t s2 = v.find(';', p2);
  if (s2 == npos) fail(kDispositionNoSecondSemicolon);
  const std::string_view name = v.substr(p2, s2 - p2);
  if (IsFinchA(runPrm.serial)) {
    if (name != "name=\"fincha\"") fail(kDispositionNotFincha);
  } else if (name != "name=\"finchw\"") {
    fail(kDispositionNotFinchw);
  }

  const size_t p3 = SkipBlanks(v, s2 + 1);
  if (p3 == npos) fail(kDispositionNothingAfterName);
  const size_t e = v.find('=', p3);
  if (e == npos) fail(kDispositionNoEquals);
  if (v.substr(p3, e - p3) != "filename") fail(kDispositionNotFilename);
  // The name is whatever lies between the quotes: filename="a.bin" gives a.bin, and anything after
  // the closing quote is ignored.
  if (e + 1 >= v.size() || v[e + 1] != '"') fail(kDispositionNoOpeningQuote);
  const size_t q = v.find('"', e + 2);
  if (q == npos) fail(kDispositionNoClosingQuote);
  return std::string(v.substr(e + 2, q - (e + 2)));
}

bool RunBase::NeedPostSettings(uint32_t serial) const {
  if (!IsFinchA(serial)) return false;
  KxLodestarPlugin::IHost* host = runPrm.option != nullptr ? runPrm.option->host() : nullptr;
  // The check runs on a database connection lent by the host and honours this command's cancel
  // flag.
  return !HasStoredSettings(ldx::Database::LentConnection(host), &cancel, serial);
}

bool HasStoredSettings(sqlite3* db, const ldx::Database::CancelFlag* cancel, uint32_t serial) {
  namespace D = ldx::Database;
  const uint32_t device_id =
      D::DeviceID::get(D::Arg{db, cancel, error::kNeedSettingsDeviceLookup}, serial, false);
  // A logger with no device row has no settings stored.
  if (device_id == 0) return false;
  std::vector<D::t_finch_setting::Row> rows;
  // LIMIT 1 is enough because only whether a row exists matters.
  D::SelectRows(db, cancel, "SELECT id FROM t_finch_setting WHERE device_id = ? LIMIT 1;", rows,
                [&](sqlite3_stmt* stmt) {
                  D::check(db, sqlite3_bind_int64(stmt, 1, device_id),
                           D::kFinchSettingTable.selectPrepare(), 0);
                });
  return !rows.empty();
}

}  // namespace LdxFinchw
