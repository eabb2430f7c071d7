// The plug-in of the host benchmark: answers every request at once with
// status 200 and a short body, so the benchmark measures the host and the
// router, not a plug-in's work. Built as the route-file library BenchAnswer
// and, until the client API plug-in exists, under its name (LdxComApi).
#include <new>

#include "kxlodestar/plugin_exports.h"

namespace {

class AnswerObject final : public KxLodestarPlugin::IObject {
 public:
  const char16_t* GetName() override { return ANSWER_NAME; }
  const char16_t* GetVersion() override { return u"1.0"; }
  int Run(const char*, int, const char*, const char*) override { return 0; }
  void Cancel() override {}
  int GetStatusCode() override { return 200; }
  const char* GetResponseHeader() override { return "Content-Type: text/plain\r\n"; }
  const unsigned char* GetResponseContent() override {
    return reinterpret_cast<const unsigned char*>("ok");
  }
  int GetResponseContentSize() override { return 2; }
  const char16_t* GetResultText() override { return u"ok"; }
};

}  // namespace

std::int32_t KxLodestarPluginOnAfterLoadLibrary(KxLodestarPlugin::IHost*) { return 0; }
void KxLodestarPluginOnBeforeFreeLibrary() {}
const char16_t* KxLodestarPluginGetName() { return ANSWER_NAME; }
const char16_t* KxLodestarPluginGetVersion() { return u"1.0"; }
KxLodestarPlugin::IObject* KxLodestarPluginCreateObject() { return new (std::nothrow) AnswerObject(); }
void KxLodestarPluginDeleteObject(KxLodestarPlugin::IObject* object) { delete object; }
