/*
 * Writes the client API's reply envelope and its error bodies. ApiResponseBase opens a plain or
 * gzip stream over the target's body, writes the header and the envelope's start, and sends each
 * later write straight to the stream. Callers must therefore place commas between members
 * themselves, and end with finish, which closes the object and drops the stream. FinishTextResult
 * takes text that already starts with kEnvelopeOpen. It either streams the rest through
 * ApiResponseBase or moves the whole text into textBody. Error bodies are built as picojson
 * objects with JsonPathSet and serialised.
 */
#include "LdxComApi/api_response.h"

#include "LdxComApi/error_codes.h"
#include "LdxComApi/vector_stream.h"
#include "ldx/plugin/gzip/ogzip_stream.h"
#include "platform/base64.h"
#include "platform/utf.h"

namespace comapi {
namespace {

// Base64 is written in pieces this long: a multiple of 3, so the pieces
// join into the Base64 of the whole sequence.
constexpr size_t kBase64ChunkBytes = 480;

// What ApiResponseBase writes before the members and after them.
constexpr std::string_view kEnvelopeOpen = "{\"status\":200,";
constexpr std::string_view kEnvelopeClose = "}";

// "subCode" is left out when it is 0 and "detail" when none is given; the keys have no dots, so
// JsonPathSet sets them directly.
std::string ErrorBody(int status, int32_t code, int32_t sub_code, std::string_view msg_key,
                      const std::string& msg, const std::string* detail) {
  picojson::object error;
  JsonPathSet(error, "code", picojson::value(static_cast<double>(code)));
  if (sub_code != 0) JsonPathSet(error, "subCode", picojson::value(static_cast<double>(sub_code)));
  JsonPathSet(error, msg_key, picojson::value(msg));
  if (detail != nullptr) JsonPathSet(error, "detail", picojson::value(*detail));
  picojson::object body;
  JsonPathSet(body, "status", picojson::value(static_cast<double>(status)));
  JsonPathSet(body, "errors", picojson::value(picojson::array{picojson::value(std::move(error))}));
  return picojson::value(std::move(body)).serialize();
}

}  // namespace

ApiResponseBase::ApiResponseBase(ApiRunBase& target) : target_(target) {
  KORVEX_SERIOUS_ASSERT(target.header != nullptr && target.body != nullptr);
  target.header->clear();
  target.body->clear();
  if (target.textBody != nullptr) target.textBody->clear();
  target.message.clear();
  if (target.gzip) {
    // Both streams write into *target.body.
    stream_ = std::make_shared<korvex::ogzip_stream>(*target.body);
  } else {
    stream_ = std::make_shared<korvex::vector_stream>(*target.body);
  }
  // These writes produce exactly kEnvelopeOpen, the prefix that FinishTextResult strips from its
  // text.
  writeRaw("{");
  writeHeader();
  writeMember("status", picojson::value(200.0));
  writeRaw(",");
}

void ApiResponseBase::writeHeader() {
  if (target_.gzip) *target_.header += "Content-Encoding: gzip\r\n";
  *target_.header += kPlainJsonHeader;
}

void ApiResponseBase::writeRaw(std::string_view text) {
  stream_->write(text.data(), static_cast<std::streamsize>(text.size()));
}

void ApiResponseBase::writeMember(std::string_view key, const picojson::value& value) {
  writeRaw(picojson::value(std::string(key)).serialize());
  writeRaw(":");
  writeRaw(value.serialize());
}

void ApiResponseBase::writeBase64Member(std::string_view key, std::span<const uint8_t> bytes) {
  writeRaw(picojson::value(std::string(key)).serialize());
  writeRaw(":\"");
  // Example: 1000 bytes are written as pieces of 480, 480 and 40, and only the last piece can
  // carry Base64 padding.
  for (size_t at = 0; at < bytes.size(); at += kBase64ChunkBytes) {
    writeRaw(platform::ToBase64(bytes.subspan(at, std::min(kBase64ChunkBytes, bytes.size() - at))));
  }
  writeRaw("\"");
}

void ApiResponseBase::finish() {
  writeRaw("}");
  // The stream is checked after the flush so that a failed gzip or buffer write surfaces here;
  // dropping it afterwards ends the stream.
  stream_->flush();
  KORVEX_SERIOUS_ASSERT_MSG(stream_->good(), "reply stream failed.");
  stream_.reset();
}

void WriteJsonResult(ApiRunBase& target, const picojson::value& result) {
  ApiResponseBase response(target);
  response.writeMember("result", result);
  response.finish();
}

std::string OpenTextResult(size_t result_bytes) {
  std::string text;
  // Reserves the envelope's start, the caller's estimate and the closing brace, so that appending
  // within that estimate does not reallocate.
  text.reserve(kEnvelopeOpen.size() + result_bytes + kEnvelopeClose.size());
  text += kEnvelopeOpen;
  return text;
}

void FinishTextResult(ApiRunBase& target, std::string text) {
  KORVEX_SERIOUS_ASSERT(text.starts_with(kEnvelopeOpen));
  // With gzip, or with no textBody, the text is re-streamed without its prefix, since the
  // constructor has already written that prefix.
  if (target.gzip || target.textBody == nullptr) {
    ApiResponseBase response(target);
    response.writeRaw(std::string_view(text).substr(kEnvelopeOpen.size()));
    response.finish();
    return;
  }
  KORVEX_SERIOUS_ASSERT(target.header != nullptr && target.body != nullptr);
  *target.header = kPlainJsonHeader;
  target.body->clear();
  target.message.clear();
  text += kEnvelopeClose;
  *target.textBody = std::move(text);
}

// Example: "a.b" on an empty object creates a as an empty object, then sets b inside it.
void JsonPathSet(picojson::object& object, std::string_view path, picojson::value value) {
  if (path.empty()) return;
  picojson::object* at = &object;
  while (true) {
    const size_t dot = path.find('.');
    const std::string name(path.substr(0, dot));
    if (dot == std::string_view::npos) {
      (*at)[name] = std::move(value);
      return;
    }
    auto next = at->find(name);
    if (next == at->end()) next = at->emplace(name, picojson::value(picojson::object())).first;
    // An existing member that is not an object ends the walk, and the value is dropped.
    if (!next->second.is<picojson::object>()) return;
    at = &next->second.get<picojson::object>();
    path.remove_prefix(dot + 1);
  }
}

std::string makeErrorJsonSubCode(const ldx::Exception& error) {
  // Only argument errors get status 400; every other ldx::Exception gets 500.
  const int status = dynamic_cast<const ldx::ApiArgumentException*>(&error) != nullptr ? 400 : 500;
  return ErrorBody(status, error.code, error.subCode, "msg", platform::Utf16ToUtf8(error.whatW()),
                   nullptr);
}

std::string makeErrorJsonDetail(const korvex::detail::SeriousError& error) {
  const std::string detail = error.what();
  // The serious error's message becomes "msg" and its what() text becomes "detail", under the
  // fixed code kSeriousError.
  return ErrorBody(500, error::kSeriousError, 0, "msg", error.message, &detail);
}

std::string makeErrorJson(int32_t code, const std::string& text) {
  return ErrorBody(500, code, 0, "msg", text, nullptr);
}

}  // namespace comapi
