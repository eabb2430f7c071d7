/*
 * Builds one request handler from the raw bytes of a request. create parses the bytes in place and
 * then takes one of two routes. Without an X-Korvex-Request-Type line, the path, cut after its
 * fourth '/', picks a maker from the map that initialize() filled. With that line, the required
 * header lines are read into ApiPrm and the request type picks a maker from HandlerTable(). On
 * either route the handler's body is a view into the caller's bytes, and every failure is an
 * ldx::Exception with sub-code 0.
 */
#include "LdxKestrel/frame/api_factory.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "LdxKestrel/frame/error_codes.h"
#include "ldx/plugin/http/plugin_run_arg_parser.h"

namespace codes = korvex::kestrel;

namespace {

[[noreturn]] void Fail(int32_t code) { throw ldx::Exception(code, 0); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Headers {
 public:
  explicit Headers(const ldx::PluginRunArgParser::RequestData& data) : data_(data) {}

  // The name is lowered before the lookup, so a value is found only when the parsed headers are
  // keyed in lower case. The pointer returned points into the parser's data.
  const std::string* find(std::string name) const {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto found = data_.headers.find(name);
    return found == data_.headers.end() ? nullptr : &found->second;
  }
  const std::string& require(const char* name, int32_t code) const {
    const std::string* value = find(name);
    if (value == nullptr) Fail(code);
    return *value;
  }

 private:
  // Held by reference, so a Headers must not outlive the parser whose data it reads.
  const ldx::PluginRunArgParser::RequestData& data_;
};

}  // namespace

void ApiFactory::initialize() {
  for (const PathEntry& entry : PathTable()) paths_.emplace(std::string(entry.path), entry.make);
}

uint32_t ApiFactory::parseSerial(std::string_view text) {
  uint64_t value = 0;
  for (char c : text) {
    const int digit = HexValue(c);
    if (digit < 0) break;
    // Clamping at every step keeps value at or below FFFFFFFF, so value * 16 + 15 never overflows
    // 64 bits. "1A2g" stops at 'g' and gives 0x1A2, which is 418; "123456789" clamps to FFFFFFFF.
    value = std::min<uint64_t>(value * 16 + static_cast<uint64_t>(digit), 0xFFFFFFFFu);
  }
  return static_cast<uint32_t>(value);
}

std::optional<int32_t> ApiFactory::parseCounter(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    // Clamping at 2147483648 marks an overflow without wrapping. "  +42x" gives 42, "-0" and ""
    // give 0, and "-5" and "3000000000" give none.
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), kMax + 1);
  }
  if (value > kMax || (negative && value != 0)) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::optional<int32_t> ApiFactory::parseContentLength(std::string_view text) {
  // The digit test refuses '-', '+', spaces and empty text up front. "2147483648" passes it, and
  // from_chars then reports it as out of range.
  if (text.empty() || !std::all_of(text.begin(), text.end(), IsDigit)) return std::nullopt;
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string ApiFactory::parseUrlPath(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0 ||
      !std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(scheme),
                   [](unsigned char c) { return std::isalpha(c); })) {
    return std::string(url);
  }
  const size_t path = url.find('/', scheme + 3);
  return path == std::string_view::npos ? std::string("/") : std::string(url.substr(path));
}

std::string_view ApiFactory::cutPath(std::string_view path) {
  size_t slashes = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    // For "/api/v1/unit/run/7" the fourth '/' is at index 12, giving "/api/v1/unit/"; a path with
    // three or fewer slashes is kept whole.
    if (path[i] == '/' && ++slashes == 4) return path.substr(0, i + 1);
  }
  return path;
}

std::shared_ptr<ApiBase> ApiFactory::create(KxLodestarPlugin::IMessenger::From* sender,
                                            const LdxKestrelPluginOption* option,
                                            const char* begin, const char* end,
                                            const char* url) const {
  if (begin == nullptr) Fail(codes::kFactoryNoBytes);
  if (end == nullptr) Fail(codes::kFactoryNoEnd);
  if (begin >= end) Fail(codes::kFactoryEmpty);

  // The body stays inside the caller's bytes, which is why the handler's body view lasts only as
  // long as they do.
  ldx::PluginRunArgParser parser(begin, end, ldx::PluginRunArgParser::BodyCopy::kInPlace);
  // A parser failure code is thrown unchanged as the failure code.
  if (const int rc = parser.parse(); rc != 0) Fail(rc);
  const auto& data = parser.data();
  if (!data) Fail(codes::kFactoryNoRequest);
  // Multipart requests are refused on both routes.
  if (!data->parts.empty()) Fail(codes::kFactoryMultipart);
  const Headers headers(*data);

  ApiPrm prm;
  prm.sender = sender;
  prm.option = option;
  if (headers.find("X-Korvex-Request-Type") == nullptr) {
    // The host's url wins over the request line. This route reads no X-Korvex lines, so its
    // handler gets only sender, option and body.
    const std::string path = url != nullptr ? std::string(url) : parseUrlPath(parser.path());
    const auto found = paths_.find(cutPath(path));
    if (found == paths_.end()) Fail(codes::kFactoryUnknownPath);
    prm.body = parser.body();
    // The cut path only picks the handler, which reads on past it.
    return found->second(std::move(prm), path);
  }

  prm.userAgent = headers.require("User-Agent", codes::kFactoryUserAgent);
  prm.apiVersion = headers.require("X-Korvex-API-Version", codes::kFactoryApiVersion);
  prm.contentType = headers.require("Content-Type", codes::kFactoryContentType);
  // Content-Length is optional and stays 0 without the line, so such a request must have an empty
  // body to pass the length check below.
  if (const std::string* length = headers.find("Content-Length")) {
    const auto value = parseContentLength(*length);
    if (!value) Fail(codes::kFactoryContentLength);
    prm.contentLength = *value;
  }
  prm.requestType = RequestTypeFromName(
      headers.require("X-Korvex-Request-Type", codes::kFactoryRequestType));
  prm.serial = parseSerial(headers.require("X-Korvex-BaseUnit-Serial", codes::kFactorySerial));
  const auto sysCnt =
      parseCounter(headers.require("X-Korvex-Setting-SysCnt", codes::kFactorySysCnt));
  if (!sysCnt) Fail(codes::kFactorySysCnt);
  prm.sysCnt = *sysCnt;
  const auto regCnt =
      parseCounter(headers.require("X-Korvex-Setting-RegCnt", codes::kFactoryRegCnt));
  if (!regCnt) Fail(codes::kFactoryRegCnt);
  prm.regCnt = *regCnt;
  if (parser.body().size() != static_cast<size_t>(prm.contentLength)) {
    Fail(codes::kFactoryBodyLength);
  }
  const auto& table = HandlerTable();
  const auto entry = std::find_if(table.begin(), table.end(), [&prm](const HandlerEntry& e) {
    return e.type == prm.requestType;
  });
  // kNone is refused even when the table lists it.
  if (prm.requestType == RequestType::kNone || entry == table.end()) {
    Fail(codes::kFactoryUnknownType);
  }
  prm.body = parser.body();
  // This route passes the request line's path to the handler, not the host's url.
  return entry->make(std::move(prm), parser.path());
}
