// The device-information command API without a database: its answer
// document, and the command checks that come before the device query.
#include <gtest/gtest.h>

#include "LdxComApi/api_dev_info.h"
#include "LdxComApi/tests/comapi_test_support.h"

namespace comapi_test {
namespace {

// Builds a test row. Channel 1 gets interval 0, which the answer shows as null. Battery -1 and
// first time 0 also come out as null. The name holds a quote to test escaping. Rows of one device
// are passed next to each other.
comapi::DevInfoRow Channel(const std::string& serial, int ch, int32_t raw) {
  comapi::DevInfoRow row;
  row.serial = serial;
  row.model = "M1";
  row.group = "G";
  row.name = "n\"1";
  row.interval = ch == 1 ? 0 : 600;
  row.time_diff = 540;
  row.dst_bias = -60;
  row.has_warning_setting = 1;
  row.has_pending_setting = 0;
  row.battery = -1;
  row.ch = ch;
  row.ch_name = "ch" + std::to_string(ch);
  row.ch_type = 13;
  row.warning_status = "1000000000000000";
  row.warn_type = 7;
  row.first_data_time = 0;
  row.last_data_time = 0x100000005LL;  // shown by its low 32 bits
  row.has_value = 1;
  row.raw_value = raw;
  return row;
}

TEST(DevInfoAnswer, TwoDevicesWithTwoChannelsEach) {
  const std::vector<comapi::DevInfoRow> rows = {
      Channel("0000000A", 1, 1235), Channel("0000000A", 2, 1000), Channel("0000000B", 1, 0xEEEE),
      Channel("0000000B", 3, 900)};
  const std::string device_a =
      "    {\r\n"
      "      \"serial\" : \"0000000A\",\r\n"
      "      \"model\" : \"M1\",\r\n"
      "      \"group\" : \"G\",\r\n"
      "      \"name\" : \"n\\\"1\",\r\n"
      "      \"interval\" : null,\r\n"
      "      \"time_diff\" : 540,\r\n"
      "      \"dst_bias\" : -60,\r\n"
      "      \"warning\" : 1,\r\n"
      "      \"settings\" : 0,\r\n"
      "      \"battery\" : null,\r\n"
      "      \"ch\" :\r\n"
      "      [\r\n"
      "        {\r\n"
      "          \"num\" : 1,\r\n"
      "          \"name\" : \"ch1\",\r\n"
      "          \"type\" : 13,\r\n"
      "          \"value\" : \"74.3\",\r\n"
      "          \"unit\" : \"F\",\r\n"
      "          \"last_data\" : 5,\r\n"
      "          \"first_data\" : null,\r\n"
      "          \"warn_status\" : \"upper\"\r\n"
      "        },\r\n"
      "        {\r\n"
      "          \"num\" : 2,\r\n"
      "          \"name\" : \"ch2\",\r\n"
      "          \"type\" : 13,\r\n"
      "          \"value\" : \"32.0\",\r\n"
      "          \"unit\" : \"F\",\r\n"
      "          \"last_data\" : 5,\r\n"
      "          \"first_data\" : null,\r\n"
      "          \"warn_status\" : \"upper\"\r\n"
      "        }\r\n"
      "      ]\r\n"
      "    },\r\n";
  // The conversion and unit are passed as JSON texts, quotes included.
  const std::string answer = comapi::WriteDevInfoAnswer(0, rows, "\"act\"", "\"F\"");
  const std::string head =
      "{\r\n  \"cmd\" : \"devinfo\",\r\n  \"result\" : 0,\r\n  \"param\" : 2,\r\n"
      "  \"data\" :\r\n  [\r\n";
  // Device A is compared exactly. Device B is only searched for its two values and the closing
  // brackets.
  ASSERT_EQ(answer.substr(0, head.size() + device_a.size()), head + device_a);
  const std::string tail = answer.substr(head.size() + device_a.size());
  EXPECT_NE(tail.find("\"value\" : null,\r\n"), std::string::npos);      // the error mark
  EXPECT_NE(tail.find("\"value\" : \"14.0\",\r\n"), std::string::npos);  // -10.0 C in F
  EXPECT_TRUE(tail.ends_with("        }\r\n      ]\r\n    }\r\n  ]\r\n}\r\n")) << tail;

  // A failure lists nothing, whatever was read.
  EXPECT_EQ(comapi::WriteDevInfoAnswer(201013, rows, "\"act\"", "\"C\""),
            "{\r\n  \"cmd\" : \"devinfo\",\r\n  \"result\" : -201013,\r\n  \"param\" : 0,\r\n"
            "  \"data\" :\r\n  [\r\n  ]\r\n}\r\n");
}

// The "act" conversion writes the value as a quoted decimal text. The "raw" conversion writes the
// word unquoted, so 0x1EEEE comes out as 126702. A row without a value gives null either way. Type
// 269 stays in C when F is asked for, type 208 is in %, and type 100 has an empty unit.
TEST(DevInfoAnswer, ValuesUnitsAndWarningTexts) {
  const struct {
    int type;
    int32_t raw;
    int has_value;
    const char* conversion;
    const char* unit;
    std::string value;
    std::string unit_text;
  } cases[] = {
      {13, 1235, 1, "\"act\"", "\"C\"", "\"23.5\"", "C"},
      {13, 1235, 1, "\"act\"", "\"F\"", "\"74.3\"", "F"},
      {13, 1235, 1, "\"raw\"", "\"F\"", "1235", "F"},
      {14, 0x1EEEE, 1, "\"act\"", "\"C\"", "null", "C"},
      {14, 0x1EEEE, 1, "\"raw\"", "\"C\"", "126702", "C"},
      {13, 1235, 0, "\"raw\"", "\"C\"", "null", "C"},
      {269, 1235, 1, "\"act\"", "\"F\"", "\"23.5\"", "C"},  // never in Fahrenheit
      {208, 1500, 1, "\"act\"", "\"C\"", "\"50.0\"", "%"},
      {100, 1000, 1, "\"act\"", "\"C\"", "\"0.0\"", ""},
  };
  for (const auto& c : cases) {
    comapi::DevInfoRow row = Channel("1", 1, c.raw);
    row.ch_type = c.type;
    row.has_value = c.has_value;
    const std::string answer = comapi::WriteDevInfoAnswer(0, {row}, c.conversion, c.unit);
    EXPECT_NE(answer.find("\"value\" : " + c.value + ",\r\n"), std::string::npos)
        << c.type << " " << c.raw << answer;
    EXPECT_NE(answer.find("\"unit\" : \"" + c.unit_text + "\",\r\n"), std::string::npos) << c.type;
  }

  // The first character of the status decides whether there is a warning: "0111" gives "none" even
  // with type 7. Otherwise the type picks the text, and 15 gives "unknown".
  const struct {
    const char* status;
    int type;
    const char* text;
  } warnings[] = {{"0111", 7, "none"}, {"1", 0, "none"},      {"1", 1, "battery"},
                  {"1", 3, "expower"}, {"1", 5, "excontact"}, {"1", 9, "lower"},
                  {"1", 11, "sensor"}, {"1", 13, "rssi"},     {"1", 19, "pulser"},
                  {"1", 21, "pulsef"}, {"1", 22, "none"},     {"1", 15, "unknown"}};
  for (const auto& w : warnings) {
    comapi::DevInfoRow row = Channel("1", 1, 0);
    row.warning_status = w.status;
    row.warn_type = w.type;
    EXPECT_NE(comapi::WriteDevInfoAnswer(0, {row}, "\"raw\"", "\"C\"")
                  .find(std::string("\"warn_status\" : \"") + w.text + "\"\r\n"),
              std::string::npos)
        << w.type;
  }
}

// Empty quoted items are dropped. Text without a quoted item gives nothing. The scan ends at the
// first item not followed by a comma.
TEST(DevInfoCommand, SplitsQuotedItems) {
  using Items = std::vector<std::string>;
  EXPECT_EQ(comapi::splitQuoted("\"a\""), Items{"a"});
  EXPECT_EQ(comapi::splitQuoted("\"a\", \"\" ,\"b\""), (Items{"a", "b"}));
  EXPECT_EQ(comapi::splitQuoted("12"), Items{});
  EXPECT_EQ(comapi::splitQuoted("\"a\" \"b\""), Items{"a"});  // no comma ends the scan
}

// Options are loaded, but the host keeps its default null database handle.
class DevInfoCommandTest : public ComApiTest {
 protected:
  void SetUp() override { LoadOptions(); }
};

// Each refusal is answered with HTTP 200. The body carries "result" as the negated code and
// "param" 0. The reply is plain JSON even though the client accepts gzip. Case is checked: "ACT"
// is refused for dldata, and "Act" for devinfo, under different codes.
TEST_F(DevInfoCommandTest, RefusedCommandsAnswerTheirCodes) {
  const struct {
    std::string body;
    int code;
  } cases[] = {
      {R"({"cmd":"dldata","conv":"act"})", 0},
      {R"({"cmd":"dldata","conv":"raw","tempunit":"F"})", 0},
      {R"({"cmd":"getall","conv":"act"})", 201000},
      {R"({"conv":"act"})", 201000},
      {R"({"cmd":"dldata","conv":"ACT"})", 201001},
      {R"({"cmd":"dldata","conv":"act","tempunit":"K"})", 201002},
      {R"({"cmd":"devinfo","conv":"Act"})", 201011},
      {R"({"cmd":"devinfo","conv":"act"})", 201012},
      {R"({"cmd":"devinfo","conv":"act","param":{"serial":["5214AB12","XYZ"]}})", 201013},
      {R"({"cmd":"devinfo","conv":"act","param":{"warn":"off"}})", 201014},
      {"no braces", 201061},
      {R"({"cmd":"dldata","x":{"a":1})", 201120},
  };
  for (const auto& c : cases) {
    const Reply reply = RunPath("/kxlo-api1", c.body, "Accept-Encoding: gzip\r\n");
    EXPECT_EQ(reply.result, c.code) << c.body;
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(
        reply.body.find("  \"result\" : " + std::to_string(-c.code) + ",\r\n  \"param\" : 0,"),
        std::string::npos)
        << reply.body;
    EXPECT_TRUE(reply.header.ends_with("Content-Type: application/json")) << reply.header;
    EXPECT_EQ(reply.header.find("gzip"), std::string::npos);
  }
  // Only the last case's report is checked. Its unclosed object fails in the JSON parser with
  // 201120.
  EXPECT_EQ(host_.Messages().back(), "Error:error code=201120");
}

// The command text starts after the blank line that ends the headers, written as CR LF or LF. It
// runs from the first '{' to the last '}', so braces in headers are skipped. In the first example,
// " x{\"a\":1} }y" gives "{\"a\":1} }". No blank line gives 201060, no '{' gives 201061, and a '}'
// before the '{' or no closing brace gives 201062.
TEST(DevInfoCommand, CommandTextLiesBetweenTheBracesAfterTheHeaders) {
  EXPECT_EQ(comapi::extractCommandText("POST / HTTP/1.1\r\nX: {a}\r\n\r\n x{\"a\":1} }y"),
            "{\"a\":1} }");
  EXPECT_EQ(comapi::extractCommandText("POST / HTTP/1.1\nX: 1\n\n{}"), "{}");
  const struct {
    std::string request;
    int code;
  } cases[] = {
      {"POST / HTTP/1.1\r\nX: {}\r\n", 201060},
      {"POST / HTTP/1.1\r\n\r\nnone", 201061},
      {"POST / HTTP/1.1\r\n\r\n}{", 201062},
      {std::string("POST / HTTP/1.1\r\n\r\n{\0}", 22), 201062},  // the text ends at NUL
  };
  for (const auto& c : cases) {
    int code = 0;
    try {
      comapi::extractCommandText(c.request);
    } catch (const ldx::Exception& e) {
      code = e.code;
    }
    EXPECT_EQ(code, c.code) << c.request;
  }
}

}  // namespace
}  // namespace comapi_test
