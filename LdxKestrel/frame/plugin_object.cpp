/*
 * Handles one base-unit request for the host. Run builds a handler through the factory, runs it
 * and reports its message and trace through the host's messenger; the getters then answer from
 * that handler, and GetStatusCode maps its status to an HTTP code. When anything throws, Run
 * returns -1 and the getters still answer from whatever handler was stored.
 */
#include "LdxKestrel/frame/plugin_object.h"

#include "LdxKestrel/frame/api_factory.h"
#include "LdxKestrel/frame/plugin_option.h"
#include "ldx/plugin/base/code_page.h"

// Any status without a case, including an unknown value, gives 500.
int HttpStatusOf(int32_t handlerStatus) {
  switch (handlerStatus) {
    case ApiBase::kSuccess: return 200;
    case ApiBase::kBadRequest: return 400;
    case ApiBase::kNeedSettings: return 412;
    case ApiBase::kDatabaseFailure: return 503;
    default: return 500;
  }
}

const char16_t* LdxKestrelPluginObject::GetName() { return kLibraryName; }

const char16_t* LdxKestrelPluginObject::GetVersion() { return kLibraryVersion; }

KxLodestarPlugin::IMessenger* LdxKestrelPluginObject::messenger() const {
  KxLodestarPlugin::IHost* host = option_ != nullptr ? option_->host() : nullptr;
  return host != nullptr ? host->GetMessenger() : nullptr;
}

int LdxKestrelPluginObject::Run(const char* request, int length, const char* from,
                                const char* url) {
  try {
    from_ = korvex::ToWide(from, 0);
    // A null request or a negative length gives a null end, which leaves the check to the factory.
    const char* end = request != nullptr && length >= 0 ? request + length : nullptr;
    std::shared_ptr<ApiBase> handler = factory_->create(this, option_, request, end, url);
    handler_ = std::move(handler);
    handler_->run();
    if (KxLodestarPlugin::IMessenger* m = messenger()) {
      if (!handler_->message().empty()) {
        // A non-empty message goes out as Info only on success; any other status sends it as
        // Error.
        if (handler_->status() == ApiBase::kSuccess) {
          m->Info(this, handler_->message().c_str());
        } else {
          m->Error(this, handler_->message().c_str());
        }
      }
      if (!handler_->trace().empty()) m->Notice(this, handler_->trace().c_str());
    }
    return 0;
  } catch (...) {
    // Whatever failed, the handler made so far stays and gives the reply.
    try {
      result_text_ = u"Serious Error";
      if (KxLodestarPlugin::IMessenger* m = messenger()) m->Error(this, result_text_.c_str());
    } catch (...) {
      // The messenger failed too: the reply still tells the host.
    }
    return -1;
  }
}

int LdxKestrelPluginObject::GetStatusCode() {
  // No handler, as when the factory threw, means 500.
  return handler_ ? HttpStatusOf(handler_->status()) : 500;
}

const char* LdxKestrelPluginObject::GetResponseHeader() {
  return handler_ ? handler_->headerText().c_str() : nullptr;
}

const unsigned char* LdxKestrelPluginObject::GetResponseContent() {
  // An empty body gives null rather than a pointer into an empty string.
  if (!handler_ || handler_->body().empty()) return nullptr;
  return reinterpret_cast<const unsigned char*>(handler_->body().data());
}

int LdxKestrelPluginObject::GetResponseContentSize() {
  return handler_ ? static_cast<int>(handler_->body().size()) : 0;
}
