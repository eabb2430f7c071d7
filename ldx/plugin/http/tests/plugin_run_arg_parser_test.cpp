/*
 * Runs parse() end to end: each error code against a small request that triggers it, the split of
 * request line, headers and body, a body left in place, multipart parts and their boundaries,
 * results kept after a failure, and a derived method check. Parsed holds the bytes in a member
 * declared before the parser, so the bytes are built first and outlive the parser.
 */
#include "ldx/plugin/http/plugin_run_arg_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "ldx/core/exception.h"
#include "ldx/plugin/http/error_codes.h"

namespace {

using ldx::PluginRunArgParser;

// Keeps the bytes alive beside the parser that reads them.
struct Parsed {
  // Members initialize in declaration order, so bytes already holds the moved text when parser
  // takes pointers into it.
  explicit Parsed(std::string text)
      : bytes(std::move(text)), parser(bytes.data(), bytes.data() + bytes.size()) {
    result = parser.parse();
  }
  std::string bytes;
  PluginRunArgParser parser;
  int result;
};

// Builds a POST whose only header is Content-Type with the given type, then the empty line, then
// `body`.
std::string Multipart(const std::string& body,
                      const std::string& type = "multipart/form-data; boundary=XyZ") {
  return "POST /up HTTP/1.1\r\nContent-Type: " + type + "\r\n\r\n" + body;
}

TEST(PluginRunArgParser, ResultCodes) {
  struct Case {
    const char* name;
    std::string bytes;
    int expected;
  };
  // "no empty line" succeeds because headers may end with the bytes. "empty first line" fails at
  // the method since the line has no blank. "part without headers end" finds no line after its
  // delimiter. "part ends at its headers" leaves fewer bytes than the delimiter holds. "delimiter
  // prefix then junk" ends the first part at "--XyZ_more", which the next parsePart then refuses.
  const Case cases[] = {
      {"no bytes", "", ldx::http_error::kNoRequestLine},
      {"no blank", "GET\r\n\r\n", ldx::http_error::kNoMethodSeparator},
      {"empty first line", "\r\n", ldx::http_error::kNoMethodSeparator},
      {"one blank", "GET /x\r\n\r\n", ldx::http_error::kNoPathSeparator},
      {"second blank last", "GET /x \r\n\r\n", ldx::http_error::kNoVersion},
      {"no header line", "GET /x HTTP/1.1\r\n", ldx::http_error::kNoHeaderLine},
      {"header without colon", "GET /x HTTP/1.1\r\nHost\r\n\r\n",
       ldx::http_error::kHeaderWithoutColon},
      {"duplicate header", "GET /x HTTP/1.1\r\nHost: a\r\nHOST: b\r\n\r\n",
       ldx::http_error::kDuplicateHeader},
      {"no empty line", "GET /x HTTP/1.1\r\nHost: a", 0},
      {"empty headers", "GET /x HTTP/1.1\r\n\r\n", 0},
      {"not boundary", Multipart("", "multipart/form-data; charset=x"),
       ldx::http_error::kNotBoundaryParameter},
      {"boundary without value", Multipart("", "multipart/form-data; boundary="),
       ldx::http_error::kEmptyBoundary},
      {"bare boundary", Multipart("", "multipart/form-data; boundary"),
       ldx::http_error::kEmptyBoundary},
      {"boundary then blank", Multipart("", "multipart/form-data; boundary= x"),
       ldx::http_error::kEmptyBoundary},
      {"no delimiter", Multipart("\r\n\r\n"), ldx::http_error::kNoDelimiterLine},
      {"text before delimiter", Multipart("junk\r\n--XyZ\r\n"), ldx::http_error::kNotDelimiterLine},
      {"part without headers end", Multipart("--XyZ\r\n"), ldx::http_error::kNoHeaderLine},
      {"part header without colon", Multipart("--XyZ\r\nbad\r\n\r\n"),
       ldx::http_error::kHeaderWithoutColon},
      {"part duplicate header", Multipart("--XyZ\r\nA: 1\r\na: 2\r\n\r\n"),
       ldx::http_error::kDuplicateHeader},
      {"unterminated part", Multipart("--XyZ\r\nA: 1\r\n\r\ncontent\r\n"),
       ldx::http_error::kUnterminatedPart},
      {"part ends at its headers", Multipart("--XyZ\r\nA: 1"), ldx::http_error::kUnterminatedPart},
      {"delimiter prefix then junk", Multipart("--XyZ\r\n\r\nab\r\n--XyZ_more\r\n"),
       ldx::http_error::kNotDelimiterLine},
      {"closing delimiter", Multipart("--XyZ--\r\n"), 0},
  };
  for (const Case& c : cases) {
    Parsed p(c.bytes);
    EXPECT_EQ(p.result, c.expected) << c.name;
  }
}

TEST(PluginRunArgParser, SplitsRequestLineHeadersAndBody) {
  // The body holds a NUL and a CRLF, and both survive the copy; the word after the version is
  // dropped.
  Parsed p("GET /x?q=1 HTTP/1.1 trailing\r\nHost: h\r\nX-A : b\r\n\r\n" +
           std::string("\0\r\nz", 4));
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.parser.method(), "GET");
  EXPECT_EQ(p.parser.path(), "/x?q=1");
  EXPECT_EQ(p.parser.version(), "HTTP/1.1");
  const auto& data = *p.parser.data();
  EXPECT_EQ(data.headers, (ldx::PluginDataParser::HeaderMap{{"host", "h"}, {"x-a", "b"}}));
  EXPECT_EQ(data.body, std::string("\0\r\nz", 4));
  EXPECT_TRUE(data.parts.empty());
}

TEST(PluginRunArgParser, FourBytesOfBodyAfterEmptyHeaders) {
  // The empty header block yields an empty map, and the four bytes after it become the body.
  Parsed p("GET /x HTTP/1.1\r\n\r\nabcd");
  ASSERT_EQ(p.result, 0);
  EXPECT_TRUE(p.parser.data()->headers.empty());
  EXPECT_EQ(p.parser.data()->body, "abcd");
}

// Left in place, the body is a view of the caller's bytes and no copy; a
// multipart form's parts are copies either way.
TEST(PluginRunArgParser, BodyLeftInPlaceViewsTheCallersBytes) {
  const std::string plain = "POST /x HTTP/1.1\r\nA: b\r\n\r\n{\"a\":1}\r\n";
  const std::string form = Multipart("--XyZ\r\n\r\nv\r\n--XyZ--\r\n");
  // Both requests run in both modes. For the form, body() is empty either way, so only the part
  // counts carry information.
  for (const std::string* bytes : {&plain, &form}) {
    PluginRunArgParser copied(bytes->data(), bytes->data() + bytes->size());
    PluginRunArgParser in_place(bytes->data(), bytes->data() + bytes->size(),
                                PluginRunArgParser::BodyCopy::kInPlace);
    // Before parse() there is no data, and body() is an empty view.
    EXPECT_EQ(in_place.body(), "");
    ASSERT_EQ(copied.parse(), 0);
    ASSERT_EQ(in_place.parse(), 0);
    EXPECT_EQ(in_place.body(), copied.body());
    EXPECT_EQ(copied.body(), copied.data()->body);
    EXPECT_TRUE(in_place.data()->body.empty());
    EXPECT_EQ(in_place.data()->parts.size(), copied.data()->parts.size());
  }
  PluginRunArgParser in_place(plain.data(), plain.data() + plain.size(),
                              PluginRunArgParser::BodyCopy::kInPlace);
  ASSERT_EQ(in_place.parse(), 0);
  EXPECT_EQ(in_place.body(), "{\"a\":1}\r\n");
  // The pointer comparison shows that the in-place body is the caller's own bytes, starting at the
  // "{".
  EXPECT_EQ(in_place.body().data(), plain.data() + plain.find('{'));
}

TEST(PluginRunArgParser, TwoBlanksGiveAnEmptyPath) {
  // Two blanks in a row leave an empty path between them.
  Parsed p("GET  HTTP/1.1\r\n\r\n");
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.parser.path(), "");
  EXPECT_EQ(p.parser.version(), "HTTP/1.1");
}

TEST(PluginRunArgParser, MultipartWithoutParametersIsPlainBody) {
  // With no ";" parameter there is no boundary, so the delimiter-like text stays in the body.
  Parsed p(Multipart("--XyZ\r\nbody", "multipart/form-data"));
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.parser.data()->body, "--XyZ\r\nbody");
  EXPECT_TRUE(p.parser.data()->parts.empty());
}

TEST(PluginRunArgParser, OtherContentTypesArePlainBody) {
  // A boundary parameter under a media type other than multipart is ignored.
  Parsed p(Multipart("x", "text/plain; boundary=XyZ"));
  ASSERT_EQ(p.result, 0);
  EXPECT_EQ(p.parser.data()->body, "x");
}

TEST(PluginRunArgParser, Parts) {
  const std::string body =
      "\r\n\r\n"  // blank lines before the first delimiter are skipped
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"finchw\"\r\n"
      "\r\n"
      "AB\r\n"
      "--XyZ\r\n"
      "Name: two\r\n"
      "\r\n"
      "line1\nline2\r\n"
      "--XyZ--\r\n"
      "ignored epilogue";
  // The mixed-case type and the TAB before the parameter exercise the case-insensitive match and
  // blank skipping. The epilogue after "--XyZ--" is never read.
  Parsed p(Multipart(body, "Multipart/form-data;\t boundary=XyZ"));
  ASSERT_EQ(p.result, 0);
  const auto& parts = p.parser.data()->parts;
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]->headers.at("content-disposition"), "form-data; name=\"finchw\"");
  EXPECT_EQ(parts[0]->body, "AB\r\n");  // the line break before the delimiter stays
  EXPECT_EQ(parts[1]->headers.at("name"), "two");
  EXPECT_EQ(parts[1]->body, "line1\nline2\r\n");
  EXPECT_TRUE(p.parser.data()->body.empty());
}

TEST(PluginRunArgParser, QuotedBoundaryKeepsItsQuotes) {
  // The quotes belong to the delimiter, "--\"q\"", and a closing delimiter without a line feed
  // still matches.
  Parsed p(Multipart("--\"q\"\r\n\r\nv\r\n--\"q\"--", "multipart/form-data; boundary=\"q\""));
  ASSERT_EQ(p.result, 0);
  ASSERT_EQ(p.parser.data()->parts.size(), 1u);
  EXPECT_EQ(p.parser.data()->parts[0]->body, "v\r\n");
}

TEST(PluginRunArgParser, LongBoundaryAtTheEndOfTheValue) {
  // A 300-byte boundary that ends the header value is taken whole, because no blank cuts it.
  const std::string boundary(300, 'b');
  Parsed p(Multipart("--" + boundary + "\r\n\r\nx\r\n--" + boundary + "--",
                     "multipart/form-data; boundary=" + boundary));
  ASSERT_EQ(p.result, 0);
  ASSERT_EQ(p.parser.data()->parts.size(), 1u);
  EXPECT_EQ(p.parser.data()->parts[0]->body, "x\r\n");
}

TEST(PluginRunArgParser, FailedParseKeepsWhatWasRead) {
  // The second part has no delimiter after it, so parse fails. The method, the headers and the
  // first part stay.
  Parsed p(Multipart("--XyZ\r\n\r\nfirst\r\n--XyZ\r\n\r\nno end"));
  EXPECT_EQ(p.result, ldx::http_error::kUnterminatedPart);
  EXPECT_EQ(p.parser.method(), "POST");
  EXPECT_EQ(p.parser.data()->headers.count("content-type"), 1u);
  ASSERT_EQ(p.parser.data()->parts.size(), 1u);
  EXPECT_EQ(p.parser.data()->parts[0]->body, "first\r\n");
}

class GetPostOnly : public PluginRunArgParser {
 public:
  using PluginRunArgParser::PluginRunArgParser;

 protected:
  void checkMethod(const std::string& method) override {
    // The exception thrown here becomes parse()'s result, so the refused PUT yields 101900.
    if (method != "GET" && method != "POST") throw ldx::Exception(101900, 0);
  }
};

TEST(PluginRunArgParser, DerivedMethodCheckGivesItsCode) {
  const std::string put = "PUT /x HTTP/1.1\r\n\r\n";
  GetPostOnly refused(put.data(), put.data() + put.size());
  EXPECT_EQ(refused.parse(), 101900);
  const std::string get = "GET /x HTTP/1.1\r\n\r\n";
  GetPostOnly accepted(get.data(), get.data() + get.size());
  EXPECT_EQ(accepted.parse(), 0);
}

}  // namespace
