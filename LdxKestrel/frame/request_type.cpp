/*
 * Maps request types to and from their names through one table, where a name's position plus one
 * is its enum value.
 */
#include "LdxKestrel/frame/request_type.h"

#include "platform/utf.h"

namespace {

constexpr std::u16string_view kNames[] = {
    u"postRecordedData", u"postMonitoringData", u"postSettings",          u"postLogs",
    u"postWarnings",     u"postState",          u"getOperationRequest", u"postOperationResult",
};

}  // namespace

const char16_t* RequestTypeName(RequestType type) {
  const auto n = static_cast<int32_t>(type);
  // This covers kNone (0) and any value outside 1 to 8.
  if (n < 1 || n > static_cast<int32_t>(std::size(kNames))) return u"Unknown";
  return kNames[n - 1].data();
}

std::string RequestTypeNameUtf8(RequestType type) {
  return platform::Utf16ToUtf8(RequestTypeName(type));
}

RequestType RequestTypeFromName(std::string_view name) {
  for (size_t i = 0; i < std::size(kNames); ++i) {
    const std::u16string_view wide = kNames[i];
    if (wide.size() == name.size() && std::equal(wide.begin(), wide.end(), name.begin(),
                                                 [](char16_t w, char c) {
                                                   // Each byte is widened as unsigned, so the match is
                                                   // exact and case-sensitive: "postSettings" at index
                                                   // 2 returns type 3, while "PostSettings" returns
                                                   // kNone.
                                                   return w == static_cast<unsigned char>(c);
                                                 })) {
      return static_cast<RequestType>(i + 1);
    }
  }
  return RequestType::kNone;
}
