/*
 * Tests the JSON reply writer, the error body format, dotted-path setting in a picojson object and
 * the vector-backed stream.
 */
#include "LdxComApi/api_response.h"

#include <gtest/gtest.h>

#include "LdxComApi/vector_stream.h"
#include "platform/base64.h"

namespace comapi {
namespace {

class NoopApi : public ApiRunBase {
 public:
  void DoRun() override {}
};

std::string Text(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(ApiResponse, Base64MemberInPiecesEqualsOnePiece) {
  std::vector<uint8_t> bytes(961);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31);
  NoopApi api;
  std::string header = "stale";
  std::vector<unsigned char> body = {'o', 'l', 'd'};
  api.header = &header;
  api.body = &body;
  api.message = u"stale";
  ApiResponseBase response(api);
  // 960 bytes divide by 3 and encode without padding, 961 leave one byte over and need padding,
  // and an empty span gives an empty string.
  response.writeBase64Member("a", std::span(bytes).first(960));
  response.writeRaw(",");
  response.writeBase64Member("b", bytes);
  response.writeRaw(",");
  response.writeBase64Member("c", {});
  // The reply opens with the status member, and the stale body, header and message do not survive.
  response.finish();
  EXPECT_EQ(Text(body), R"({"status":200,"a":")" + platform::ToBase64(std::span(bytes).first(960)) +
                            R"(","b":")" + platform::ToBase64(bytes) + R"(","c":""})");
  EXPECT_EQ(header, kPlainJsonHeader);
  EXPECT_TRUE(api.message.empty());
}

TEST(ApiResponse, ErrorBodyLeavesOutSubCodeZero) {
  // Sub-code 0 leaves out both the subCode member and the parenthesised value in the message.
  EXPECT_EQ(makeErrorJsonSubCode(ldx::Exception(202308, 0)),
            R"({"errors":[{"code":202308,"msg":"error code=202308"}],"status":500})");
  EXPECT_EQ(
      makeErrorJsonSubCode(ldx::Exception(202308, -4)),
      R"x({"errors":[{"code":202308,"msg":"error code=202308(-4)","subCode":-4}],"status":500})x");
}

TEST(JsonPathSet, CreatesMissingObjectsAndStopsAtOtherValues) {
  picojson::object root;
  // Missing objects along the path are created; a path through a number or null sets nothing, and
  // an empty path sets nothing either.
  JsonPathSet(root, "a.b.c", picojson::value(1.0));
  JsonPathSet(root, "a.b.d", picojson::value("x"));
  JsonPathSet(root, "a.b.c.e", picojson::value(2.0));  // c is a number: nothing set
  JsonPathSet(root, "n", picojson::value());
  JsonPathSet(root, "n.m", picojson::value(3.0));  // n is null, no object: nothing set
  JsonPathSet(root, "", picojson::value(4.0));
  EXPECT_EQ(picojson::value(root).serialize(), R"({"a":{"b":{"c":1,"d":"x"}},"n":null})");
}

TEST(VectorStream, ReadsFromTheStartAndAppendsAtTheEnd) {
  std::vector<unsigned char> bytes;
  korvex::vector_stream stream(bytes);
  stream << "ab" << 12;
  stream.put('c');
  EXPECT_EQ(Text(bytes), "ab12c");
  EXPECT_EQ(stream.get(), 'a');
  EXPECT_EQ(stream.peek(), 'b');
  char two[2];
  // After 'a' only four bytes remain, so asking for nine takes none and leaves the position where
  // it was.
  EXPECT_EQ(stream.rdbuf()->sgetn(two, 9), 0);  // more than remain: nothing taken
  EXPECT_EQ(stream.rdbuf()->sgetn(two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "b1");
  // Putting back works only with the byte just read, here '1'; another byte fails and nothing
  // moves.
  EXPECT_EQ(stream.rdbuf()->sputbackc('x'), std::char_traits<char>::eof());  // '1' is there
  EXPECT_EQ(stream.rdbuf()->sputbackc('1'), '1');
  EXPECT_EQ(stream.rdbuf()->sgetn(two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "12");
  EXPECT_EQ(stream.get(), 'c');
  EXPECT_EQ(stream.get(), std::char_traits<char>::eof());
}

}  // namespace
}  // namespace comapi
