// A test plug-in that answers every request with what it received, so a test
// can see which library a request reached and with which url and from text:
//   status 200, header "X-Echo-Module: <name>\r\n",
//   body "module=<name>\nurl=<url>\nfrom=<from>\nlength=<n>\n".
// It reports its loading, freeing and each Cancel through the host's
// messenger as Info "<name> loaded", "<name> freed" and "<name> cancelled".
//
// Built under several names; compile definitions vary it:
//   ECHO_NAME               the library's name (a UTF-16 literal)
//   ECHO_NO_OBJECT          CreateObject gives null
//   ECHO_LOAD_RESULT=<n>    OnAfterLoadLibrary returns n
//   ECHO_NO_DELETE_EXPORT   the DeleteObject export is missing
#include <new>
#include <string>

#include "kxlodestar/plugin_exports.h"
#include "platform/utf.h"

#ifndef ECHO_LOAD_RESULT
#define ECHO_LOAD_RESULT 0
#endif

namespace {

KxLodestarPlugin::IHost* g_host = nullptr;

void Info(const std::u16string& text) {
  if (g_host != nullptr) g_host->GetMessenger()->Info(nullptr, text.c_str());
}

class EchoObject final : public KxLodestarPlugin::IObject {
 public:
  const char16_t* GetName() override { return ECHO_NAME; }
  const char16_t* GetVersion() override { return u"9.9"; }

  int Run(const char* request, int length, const char* from, const char* url) override {
    (void)request;
    const std::string name = platform::Utf16ToUtf8(ECHO_NAME);
    header_ = "X-Echo-Module: " + name + "\r\n";
    body_ = "module=" + name + "\nurl=" + (url != nullptr ? url : "(null)") +
            "\nfrom=" + (from != nullptr ? from : "(null)") + "\nlength=" + std::to_string(length) +
            "\n";
    return 0;
  }
  void Cancel() override { Info(std::u16string(ECHO_NAME) + u" cancelled"); }
  int GetStatusCode() override { return 200; }
  const char* GetResponseHeader() override { return header_.c_str(); }
  const unsigned char* GetResponseContent() override {
    return body_.empty() ? nullptr : reinterpret_cast<const unsigned char*>(body_.data());
  }
  int GetResponseContentSize() override { return static_cast<int>(body_.size()); }
  const char16_t* GetResultText() override { return u"echo ok"; }

 private:
  std::string header_;
  std::string body_;
};

}  // namespace

std::int32_t KxLodestarPluginOnAfterLoadLibrary(KxLodestarPlugin::IHost* host) {
  g_host = host;
  Info(std::u16string(ECHO_NAME) + u" loaded");
  return ECHO_LOAD_RESULT;
}

void KxLodestarPluginOnBeforeFreeLibrary() {
  Info(std::u16string(ECHO_NAME) + u" freed");
  g_host = nullptr;
}

const char16_t* KxLodestarPluginGetName() { return ECHO_NAME; }
const char16_t* KxLodestarPluginGetVersion() { return u"9.9"; }

KxLodestarPlugin::IObject* KxLodestarPluginCreateObject() {
#ifdef ECHO_NO_OBJECT
  return nullptr;
#else
  return new (std::nothrow) EchoObject();
#endif
}

#ifndef ECHO_NO_DELETE_EXPORT
void KxLodestarPluginDeleteObject(KxLodestarPlugin::IObject* object) { delete object; }
#endif
