/*
 * The routing object given to the host. Each Run logs the request, picks a target object from a
 * matching route or else from the client kind, runs the request on it and logs the response. The
 * chosen target is kept in `target_`, so that Cancel and the response getters forward to the
 * target of the latest Run; while none is set they return fixed fallback values. The shared App
 * supplies the route table and the loaders, and the object keeps that App alive.
 */
#include "Switchyard/switchyard_object.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "Switchyard/error_codes.h"
#include "Switchyard/request_redaction.h"
#include "Switchyard/routing.h"
#include "Switchyard/switchyard_data_parser.h"
#include "Switchyard/switchyard_library.h"
#include "ldx/core/exception.h"
#include "ldx/core/format.h"
#include "ldx/plugin/base/code_page.h"
#include "platform/utf.h"

namespace Switchyard {
namespace {

constexpr char16_t kArgumentTag[] = u"Switchyard-Argument";
constexpr char16_t kResponseHeaderTag[] = u"Switchyard-Response-Header";
constexpr char16_t kResponseContentTag[] = u"Switchyard-Response-Content";
constexpr char16_t kNoTargetText[] = u"IObject::Run is not successful.";
constexpr int kNoTargetStatus = 500;

void Write(KxLodestarPlugin::ILog* log, const char16_t* tag, const std::u16string& subject,
           const void* data, int length) {
  // With no log store the write is skipped.
  if (log == nullptr) return;
  log->Write(tag, subject.c_str(), static_cast<const unsigned char*>(data), length);
}

}  // namespace

SwitchyardObject::SwitchyardObject(KxLodestarPlugin::IHost* host, std::shared_ptr<const App> app)
    : host_(host), app_(std::move(app)) {}

const char16_t* SwitchyardObject::GetName() { return kLibraryName; }
const char16_t* SwitchyardObject::GetVersion() { return kLibraryVersion; }

int SwitchyardObject::Run(const char* request, int length, const char* from, const char*) {
  // The host calls Run across the module boundary: nothing may escape it.
  try {
    try {
      return RouteAndRun(request, length, from);
    } catch (const ldx::Exception& e) {
      ReportError(u"Switchyard " + e.whatW());
    } catch (const std::exception& e) {
      ReportError(u"Switchyard " + platform::Utf8ToUtf16(e.what()));
    } catch (...) {
      ReportError(u"Switchyard unknown error");
    }
  } catch (...) {
    // The report itself failed (out of memory): the result tells the rest.
  }
  // Every exception ends here with kRunNoTarget, after a report has been tried.
  return kRunNoTarget;
}

int SwitchyardObject::RouteAndRun(const char* request, int length, const char* from) {
  // A null or negative-length request is treated as empty, so the view and the parsing below
  // always cover valid memory.
  if (request == nullptr || length < 0) {
    request = "";
    length = 0;
  }
  const std::string_view bytes(request, static_cast<std::size_t>(length));
  std::u16string subject = korvex::FormatW(u"id=%d", host_->GetId());
  KxLodestarPlugin::ILog* log = host_->GetLog();

  // Credentials never reach the log store in the clear.
  const std::optional<std::string> redacted = RedactCredentials(bytes);
  // Logs the redacted copy when a credential header was found, else the original bytes.
  if (redacted) {
    Write(log, kArgumentTag, subject, redacted->data(), static_cast<int>(redacted->size()));
  } else {
    Write(log, kArgumentTag, subject, bytes.data(), length);
  }

  // Cleared first so the getters never answer from the previous request's target while this one is
  // being routed.
  target_.store(nullptr);

  const std::string path = GetRequestPath(bytes);
  const std::string key = MakeRouteKey(path);
  std::string handed_path = path;
  std::shared_ptr<KxLodestarPlugin::IObject> target;
  // Matching uses the key, but the log subject shows the path as it was requested.
  if (const Route* route = FindRoute(app_->routes, key)) {
    subject += u" ROUTING:" + korvex::ToWide(path, korvex::kCodePageAnsi);
    if (route->loader != nullptr) target = route->loader->Create();
    // The rewritten path is kept even when the route gave no object, so the fallback target
    // receives it too.
    handed_path = RewritePath(*route, key);
  }

  if (target == nullptr) {
    // A route whose library gives no object falls back to the kind of
    // client, with the path rewritten for the route.
    SwitchyardDataParser parser(bytes.data(), bytes.data() + bytes.size());
    const LDXType type = parser.GetLdxType();
    // Kinds beyond ComApi are reported and refused with kRunUnknownClientType.
    if (static_cast<int>(type) > static_cast<int>(LDXType::ComApi)) {
      ReportError(korvex::FormatW(u"[SwitchyardObject::Run] LDXType=%d", static_cast<int>(type)));
      return kRunUnknownClientType;
    }
    subject += LdxTypeSubject(type);
    // Browser and Unused both go to the browser loader.
    switch (type) {
      case LDXType::FINCHW:
        target = app_->finchw.Create();
        break;
      case LDXType::ComApi:
        target = app_->comapi.Create();
        break;
      default:
        target = app_->browser.Create();
        break;
    }
  }
  // No object from either source: the getters keep their fallback values.
  if (target == nullptr) return kRunNoTarget;

  // Stored before running so that Cancel can reach the target while its Run is in progress.
  target_.store(target);
  // The target gets the caller's original bytes, not the redacted copy, with "" in place of a null
  // `from`, and the rewritten path.
  const int result = target->Run(request, length, from != nullptr ? from : "", handed_path.c_str());

  // Read through this object's own getters, which forward to the target just stored; a null header
  // is logged as empty.
  const char* header = GetResponseHeader();
  if (header == nullptr) header = "";
  Write(log, kResponseHeaderTag, subject, header, static_cast<int>(std::strlen(header)));
  Write(log, kResponseContentTag, subject, GetResponseContent(), GetResponseContentSize());
  return result;
}

void SwitchyardObject::Cancel() {
  // The local copy keeps the target alive for the call even if a new Run replaces it.
  if (auto target = target_.load()) target->Cancel();
}

int SwitchyardObject::GetStatusCode() {
  auto target = target_.load();
  // 500 while no target has been chosen.
  return target != nullptr ? target->GetStatusCode() : kNoTargetStatus;
}

const char* SwitchyardObject::GetResponseHeader() {
  auto target = target_.load();
  return target != nullptr ? target->GetResponseHeader() : "";
}

const unsigned char* SwitchyardObject::GetResponseContent() {
  auto target = target_.load();
  return target != nullptr ? target->GetResponseContent() : nullptr;
}

int SwitchyardObject::GetResponseContentSize() {
  auto target = target_.load();
  return target != nullptr ? target->GetResponseContentSize() : 0;
}

const char16_t* SwitchyardObject::GetResultText() {
  auto target = target_.load();
  return target != nullptr ? target->GetResultText() : kNoTargetText;
}

}  // namespace Switchyard
