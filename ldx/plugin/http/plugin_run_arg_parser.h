// The request parser of the plug-ins: splits one raw HTTP request into its
// request line, header lines (names lower-cased), body, and, for a multipart
// form, its parts with header lines and content of their own.
//
// Bytes are read in place (see PluginDataParser); the results are copies, so
// `data()` may outlive the bytes and the parser, except for a body the
// caller asked to leave in place (BodyCopy::kInPlace). A parser belongs to
// one request and one thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ldx/plugin/http/plugin_data_parser.h"

namespace ldx {

class PluginRunArgParser : public PluginDataParser {
 public:
  // One parsed message or multipart part.
  struct RequestData {
    HeaderMap headers;                                // lower-cased name -> value
    std::string body;                                 // bytes; may hold NUL
    std::vector<std::shared_ptr<RequestData>> parts;  // the request's only; parts have none
  };

  // What parse() does with the body of a request that is no multipart form:
  // copy it into data()->body, or leave it in the caller's bytes, where
  // body() views it and data()->body stays empty. A body can be the largest
  // thing a request holds; a caller done with the request while the bytes
  // live saves its copy.
  enum class BodyCopy { kCopy, kInPlace };

  // REQUIRES: as PluginDataParser.
  PluginRunArgParser(const char* begin, const char* end, BodyCopy body = BodyCopy::kCopy)
      : PluginDataParser(begin, end), body_copy_(body) {}

  // Parses the bytes from the cursor: 0 on success, else one of the codes
  // of http/error_codes.h or the code a derived checkMethod raised. Never
  // throws an ldx::Exception. After a failure data() holds what was parsed
  // before it.
  int parse();

  const std::string& method() const { return method_; }
  // The request target as written, query included.
  const std::string& path() const { return path_; }
  const std::string& version() const { return version_; }
  // The result of the last parse; null before the first.
  const std::shared_ptr<RequestData>& data() const { return data_; }
  // The body the last parse read: data()->body, or with BodyCopy::kInPlace a
  // view of the caller's bytes, valid while they are. Empty before a parse
  // and for a multipart form.
  std::string_view body() const;

 protected:
  // Called right after the request line with its method; a derived parser
  // may refuse the method by throwing an ldx::Exception, whose code becomes
  // the result of parse(). Accepts every method here.
  virtual void checkMethod(const std::string& method);

 private:
  void parseRequestLine();
  // The boundary of a multipart request, or false when the request is no
  // multipart form with a boundary. Throws 1130/1131 for a bad parameter.
  bool findBoundary(std::string& boundary) const;
  // Reads the next part into data_; false at the closing delimiter.
  bool parsePart(const std::string& boundary);

  std::string method_;
  std::string path_;
  std::string version_;
  std::shared_ptr<RequestData> data_;
  BodyCopy body_copy_;
  std::string_view body_in_place_;
};

}  // namespace ldx
