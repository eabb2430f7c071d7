// Codes of the JSON API arguments (ldx::ApiArgumentException). The sub-codes
// that tell the kind of a bad argument are in errors.h.
#pragma once

#include <cstdint>

namespace ldx::api_argument_error {

inline constexpr int32_t kSyntaxError = 201400;  // the body is no JSON
inline constexpr int32_t kInvalidType = 201401;  // the body, or a value, has the wrong JSON type

}  // namespace ldx::api_argument_error
