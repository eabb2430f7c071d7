// LdxKestrelPluginObject: one HTTP request of a base unit. Run hands the
// raw request to the factory, runs the handler it gets and reports the
// handler's texts through the host's messenger; the host then reads the
// handler's status, header lines and body. The object is also the sender
// of its messages.
//
// One request thread uses an object; its handler's watchdog is stopped when
// the object goes.
#pragma once

#include <memory>
#include <string>

#include "LdxKestrel/frame/api_base.h"
#include "kxlodestar/plugin.h"

class ApiFactory;

inline constexpr char16_t kLibraryName[] = u"LdxKestrel";
inline constexpr char16_t kLibraryVersion[] = u"1.30";

class LdxKestrelPluginObject : public KxLodestarPlugin::IObject,
                               public KxLodestarPlugin::IMessenger::From {
 public:
  LdxKestrelPluginObject(const LdxKestrelPluginOption* option, const ApiFactory* factory)
      : option_(option), factory_(factory) {}

  // IObject
  const char16_t* GetName() override;
  const char16_t* GetVersion() override;
  int Run(const char* request, int length, const char* from, const char* url) override;
  void Cancel() override {}  // only the watchdog bounds a request
  int GetStatusCode() override;
  const char* GetResponseHeader() override;
  const unsigned char* GetResponseContent() override;
  int GetResponseContentSize() override;
  const char16_t* GetResultText() override { return result_text_.c_str(); }

  // IMessenger::From
  uint32_t GetSerial() override { return handler_ ? handler_->prm().serial : 0; }
  const char16_t* GetDeviceName() override {
    return handler_ ? handler_->deviceName().c_str() : nullptr;
  }
  const char16_t* GetFrom() override { return from_.c_str(); }

 private:
  KxLodestarPlugin::IMessenger* messenger() const;

  const LdxKestrelPluginOption* option_;
  const ApiFactory* factory_;
  std::u16string result_text_;
  std::shared_ptr<ApiBase> handler_;
  std::u16string from_;
};

// The HTTP status of a handler status.
int HttpStatusOf(int32_t handlerStatus);
