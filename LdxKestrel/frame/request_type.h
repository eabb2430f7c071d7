// The request types of the base units: the value of X-Korvex-Request-Type,
// the name of X-Korvex-Next-Command in replies and the type name in every
// message text of the plug-in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class RequestType : int32_t {
  kNone = 0,  // an unknown name, and handlers reached by path
  kPostRecordedData = 1,
  kPostMonitoringData = 2,
  kPostSettings = 3,
  kPostLogs = 4,
  kPostWarnings = 5,
  kPostState = 6,
  kGetOperationRequest = 7,
  kPostOperationResult = 8,
};

// The name of types 1 to 8 ("postSettings", ...); "Unknown" for any other
// number.
const char16_t* RequestTypeName(RequestType type);
std::string RequestTypeNameUtf8(RequestType type);

// The type whose name equals `name` exactly (letter case counts); kNone when
// none does.
RequestType RequestTypeFromName(std::string_view name);
