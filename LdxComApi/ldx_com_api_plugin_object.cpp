/*
 * Serves one request per Run. It parses the raw request, gets a handler from the factory, points
 * the handler at this object's header and body buffers, runs it under a deadline and reports its
 * message. Any failure is turned into an error reply and a console report, and nothing is thrown
 * out of Run. current_api_ holds the handler that Cancel reaches from another thread; Cancel only
 * sets the handler's flag and calls its onCancel.
 */
#include "LdxComApi/ldx_com_api_plugin_object.h"

#include <ctime>
#include <exception>
#include <string>

#include "LdxComApi/api_response.h"
#include "LdxComApi/error_codes.h"
#include "ldx/core/code_words.h"
#include "ldx/plugin/base/code_page.h"
#include "ldx/plugin/base/errors.h"
#include "ldx/plugin/options/error_codes.h"
#include "platform/utf.h"

namespace comapi {

LdxComApiPluginObject::LdxComApiPluginObject(const LdxComApiPluginOption* option,
                                             const ApiRunFactory* factory, int32_t load_error)
    : option_(option), factory_(factory), load_error_(load_error) {}

LdxComApiPluginObject::~LdxComApiPluginObject() = default;

const char16_t* LdxComApiPluginObject::GetName() { return option_->libraryName().c_str(); }

const char16_t* LdxComApiPluginObject::GetVersion() { return option_->libraryVersion().c_str(); }

void LdxComApiPluginObject::Cancel() {
  // Nothing happens before the first handler is stored.
  std::shared_ptr<ApiRunBase> api = current_api_.load();
  if (api == nullptr) return;
  api->cancelFlag.store(true);
  api->onCancel();
}

void LdxComApiPluginObject::runApi(ApiRunBase& api) {
  // The deadline is set just before DoRun, so checkAbort compares against it: at time 1000 with a
  // 30-second timeout, the run is late after 1030.
  api.deadline = static_cast<int64_t>(std::time(nullptr)) + api.getTimeout();
  try {
    api.DoRun();
  } catch (const ldx::Exception& e) {
    // When isFatal returns false, the failure is swallowed and Run goes on as after success, with
    // whatever the handler had written.
    if (api.isFatal(e)) throw;
  }
}

void LdxComApiPluginObject::report(bool error, const std::u16string& text) {
  KxLodestarPlugin::IHost* host = option_->host();
  KxLodestarPlugin::IMessenger* messenger = host != nullptr ? host->GetMessenger() : nullptr;
  // Without a host or messenger, the report is dropped without notice.
  if (messenger == nullptr) return;
  if (error) {
    messenger->Error(this, text.c_str());
  } else {
    messenger->Info(this, text.c_str());
  }
}

int LdxComApiPluginObject::fail(int32_t code, std::string body, std::u16string text,
                                std::u16string report_text) {
  // An error reply always uses the plain JSON header, even when the client accepts gzip.
  header_ = kPlainJsonHeader;
  // Only the short error reply is left: what was built or reserved for the
  // reply goes, and so does its room in the host's budget, at once rather
  // than once the error reply is sent.
  std::vector<unsigned char>(body.begin(), body.end()).swap(body_);
  // Swapping with an empty object releases the capacity, which clear would keep.
  std::string().swap(text_body_);
  // keepReplyMemory(0) gives back everything the handler held in the host's budget.
  if (const std::shared_ptr<ApiRunBase> api = current_api_.load()) api->keepReplyMemory(0);
  result_text_ = std::move(text);
  // report_text changes only what the console gets; the result text stays `text`.
  report(true, report_text.empty() ? result_text_ : report_text);
  return code;
}

int LdxComApiPluginObject::Run(const char* request, int length, const char* from, const char* url) {
  try {
    try {
      from_ = korvex::ToWide(from, korvex::kCodePageAnsi);
      result_text_.clear();
      // Leftovers of an earlier Run on this object are cleared before anything can fail.
      text_body_.clear();
      // A failed load fails every request with its code, before the request is parsed.
      if (load_error_ != 0) throw ldx::Exception(load_error_, 0);
      // A null request or negative length is read as an empty request.
      if (request == nullptr || length < 0) length = 0;
      const char* begin = request != nullptr ? request : "";
      // Every API is done with the body when Run returns, and the host holds
      // the bytes until then.
      auto parser = std::make_shared<ldx::PluginRunArgParser>(
          begin, begin + length, ldx::PluginRunArgParser::BodyCopy::kInPlace);
      // A parse failure goes through the ldx::Exception handler below with the parser's code.
      if (const int parsed = parser->parse(); parsed != 0) throw ldx::Exception(parsed, 0);

      std::shared_ptr<ApiRunBase> api = factory_->create(this, option_, parser, url);
      // Stored before DoRun, so a Cancel from another thread can reach this handler from here on.
      current_api_.store(api);
      api->gzip = AcceptsGzip(parser->data()->headers);
      api->header = &header_;
      api->body = &body_;
      api->textBody = &text_body_;
      runApi(*api);

      if (!api->message.empty()) {
        if (option_->host() == nullptr) {
          // A handler message without a host to report it turns the successful run into a failure.
          throw ldx::Exception(ldx::option_error::kNoHostForMessage, 0);
        }
        report(false, api->message);
      }
      return 0;
    } catch (const ldx::CustomApiResponseException& e) {
      result_text_ = e.whatW();
      report(true, result_text_);
      // The handler's own header and body stay as the reply; fail() is not called, so its buffers
      // and reply memory are left as they are.
      return e.code;
    } catch (const ldx::DatabaseException& e) {
      return fail(e.code, makeErrorJsonSubCode(e), e.message);
    } catch (const ldx::Exception& e) {
      // When the wait for reply room ended because the client left, the report says so instead of
      // describing a timeout.
      if (const std::shared_ptr<ApiRunBase> api = current_api_.load(); api && api->clientLeft()) {
        // Its late answer keeps its code, but the client did not time out.
        return fail(
            e.code, makeErrorJsonSubCode(e), e.whatW(),
            u"The client left while the request waited for reply room (it closed or "
            u"reset its connection, or shut its sending side); the request ended with code " +
                platform::Utf8ToUtf16(std::to_string(e.code)) + u".");
      }
      KxLodestarPlugin::IHost* host = option_->host();
      return fail(
          e.code, makeErrorJsonSubCode(e), e.whatW(),
          ldx::DescribeForConsole(e, ldx::TextsOf(host != nullptr ? host->GetMessenger() : nullptr),
                                  "LdxComApi"));
    } catch (const korvex::detail::SeriousError& e) {
      // A broken internal check gets a detailed error body with the unexpected-failure code.
      return fail(error::kUnexpected, makeErrorJsonDetail(e), platform::Utf8ToUtf16(e.what()));
    } catch (const std::exception& e) {
      return fail(error::kUnexpected, makeErrorJson(error::kUnexpected, e.what()),
                  platform::Utf8ToUtf16(e.what()));
    } catch (...) {
      return fail(error::kUnexpected, makeErrorJson(error::kUnexpected, "unknown error"),
                  u"unknown error");
    }
  } catch (...) {
    // Out of memory while building the error reply, or a foreign exception:
    // nothing may cross the boundary, and there is nothing left to build.
    header_.clear();
    // The buffers are only cleared, not released, since releasing could itself fail here.
    body_.clear();
    text_body_.clear();
    return error::kUnexpected;
  }
}

}  // namespace comapi
