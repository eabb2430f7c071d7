// The reply forms of the client API.
//
// Success envelope, written by ApiResponseBase and its subclasses:
//   header: ["Content-Encoding: gzip" CRLF] kPlainJsonHeader (no final CRLF)
//   body:   {"status":200,"result":<result>}, one gzip member when the
//           client accepts gzip, else plain.
// Error bodies, written by the plug-in object after a failure, never
// compressed, members in picojson's ascending key order:
//   {"errors":[{"code":C,"msg":M,"subCode":S}],"status":400|500}
//   ("subCode" only when not 0; 400 only for an argument error), and for a
//   broken internal check {"errors":[{"code":1300,"detail":D,"msg":M}],
//   "status":500}.
//
// A response object belongs to one handler's run, on its thread.
#pragma once

#include <picojson.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "LdxComApi/api_run_base.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/base/errors.h"

namespace comapi {

class ApiResponseBase {
 public:
  // Clears the target's header, body and message, then starts the envelope:
  // writes the success header and {"status":200, into the body.
  // REQUIRES: target.header and target.body set; they outlive this object.
  explicit ApiResponseBase(ApiRunBase& target);
  virtual ~ApiResponseBase() = default;
  ApiResponseBase(const ApiResponseBase&) = delete;
  ApiResponseBase& operator=(const ApiResponseBase&) = delete;

  void writeRaw(std::string_view text);
  // "key":<value serialised compactly>.
  void writeMember(std::string_view key, const picojson::value& value);
  // "key":"<Base64 of bytes>".
  void writeBase64Member(std::string_view key, std::span<const uint8_t> bytes);
  // Writes the closing "}" and ends the stream (the gzip member with it).
  // Throws korvex::detail::SeriousError when the stream failed.
  void finish();

 protected:
  ApiRunBase& target_;

 private:
  void writeHeader();

  std::shared_ptr<std::ostream> stream_;
};

// {"status":200,"result":<result>}.
void WriteJsonResult(ApiRunBase& target, const picojson::value& result);

// The same envelope around a result the caller writes as text, for replies
// too big to copy: OpenTextResult gives the envelope's start with room for
// `result_bytes` more; the caller appends "result":<result> (or any other
// members) and FinishTextResult closes it and hands it to the target whole,
// as the body without gzip and compressed into *target.body with it. The
// bytes are those ApiResponseBase writes.
std::string OpenTextResult(size_t result_bytes);
void FinishTextResult(ApiRunBase& target, std::string text);

// Sets `value` at the dotted `path` (a.b.c), creating empty objects for
// missing segments. A segment that exists but is no object ends the walk
// without setting anything; an empty path sets nothing.
void JsonPathSet(picojson::object& object, std::string_view path, picojson::value value);

// Error bodies; see the top of this file.
std::string makeErrorJsonSubCode(const ldx::Exception& error);
std::string makeErrorJsonDetail(const korvex::detail::SeriousError& error);
// The error body of makeErrorJsonSubCode for a failure outside the
// ldx::Exception family: status 500, the given code and text.
std::string makeErrorJson(int32_t code, const std::string& text);

}  // namespace comapi
