// One client API request: parses the raw request, lets the URL table pick
// the handler, runs it against its deadline and turns every failure into an
// error body, a result code and one messenger report. The HTTP status is
// always 200; the outcome travels in the body.
//
// Thread-safety: Run and the getters on one thread; Cancel from any other.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LdxComApi/api_run_base.h"
#include "LdxComApi/api_run_factory.h"
#include "LdxComApi/ldx_com_api_plugin_option.h"
#include "kxlodestar/plugin.h"
#include "ldx/core/exception.h"

namespace ldx {

// An error raised after the handler wrote its own complete reply: the
// plug-in object keeps that reply and reports the text. Carries the code and
// sub-code of the error it was made from and that error's wide text.
class CustomApiResponseException : public Exception {
 public:
  explicit CustomApiResponseException(const Exception& from)
      : Exception(from.code, from.subCode), text_(from.whatW()) {}

  std::u16string whatW() const override { return text_; }

 private:
  std::u16string text_;
};

}  // namespace ldx

namespace comapi {

class LdxComApiPluginObject final : public KxLodestarPlugin::IObject,
                                    public KxLodestarPlugin::IMessenger::From {
 public:
  // `load_error`: the code with which loading the library failed, 0 when it
  // loaded; a library that failed to load answers every request with it,
  // since its settings are incomplete.
  // REQUIRES: `option` and `factory` outlive the object.
  LdxComApiPluginObject(const LdxComApiPluginOption* option, const ApiRunFactory* factory,
                        int32_t load_error = 0);
  ~LdxComApiPluginObject() override;

  // IObject.
  const char16_t* GetName() override;
  const char16_t* GetVersion() override;
  // 0, or the code of the failure caught (99999 for a broken internal check
  // or a failure outside the ldx::Exception family). Never throws.
  int Run(const char* request, int length, const char* from, const char* url) override;
  void Cancel() override;
  int GetStatusCode() override { return 200; }
  const char* GetResponseHeader() override { return header_.c_str(); }
  const unsigned char* GetResponseContent() override {
    if (!text_body_.empty()) return reinterpret_cast<const unsigned char*>(text_body_.data());
    return body_.empty() ? nullptr : body_.data();
  }
  int GetResponseContentSize() override {
    return static_cast<int>(!text_body_.empty() ? text_body_.size() : body_.size());
  }
  const char16_t* GetResultText() override { return result_text_.c_str(); }

  // IMessenger::From.
  std::uint32_t GetSerial() override { return 0; }
  const char16_t* GetDeviceName() override { return nullptr; }
  const char16_t* GetFrom() override { return from_.c_str(); }

 private:
  void runApi(ApiRunBase& api);
  // Replaces the reply by an error body with the result text `text`; reports
  // `report_text` (when empty: `text`) as an Error.
  int fail(int32_t code, std::string body, std::u16string text, std::u16string report_text = {});
  // Reports through the host's messenger; quiet when there is none.
  void report(bool error, const std::u16string& text);

  const LdxComApiPluginOption* option_;
  const ApiRunFactory* factory_;
  int32_t load_error_;
  // Published whole, so that a concurrent Cancel sees none or all of it.
  std::atomic<std::shared_ptr<ApiRunBase>> current_api_;
  std::u16string from_;
  std::string header_;
  std::vector<unsigned char> body_;
  std::string text_body_;  // in place of body_ when not empty
  std::u16string result_text_;
};

}  // namespace comapi
