#include "Switchyard/switchyard_data_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace Switchyard {
namespace {

LDXType TypeOf(const std::string& request) {
  SwitchyardDataParser parser(request.data(), request.data() + request.size());
  return parser.GetLdxType();
}

TEST(SwitchyardDataParser, FindsTheKindOfClient) {
  struct Case {
    const char* request;
    LDXType type;
  };
  const Case cases[] = {
      {"POST /api/x HTTP/1.1\r\nHost: h\r\n\r\n", LDXType::Browser},
      {"", LDXType::Browser},
      {"POST /kxlo-api1/x HTTP/1.1\r\nHost: h\r\n\r\n", LDXType::ComApi},
      {"GET /x?api=kxlo-api1 HTTP/1.1\n\n", LDXType::ComApi},
      // Only the text before a ":" is lower-cased; this line has none.
      {"GET /KXLO-API1/x HTTP/1.1\r\n\r\n", LDXType::Browser},
      // Only the first line that is not a user agent counts.
      {"GET /x HTTP/1.1\r\nX-Api: kxlo-api1\r\n\r\n", LDXType::Browser},
      {"User-Agent: any\r\nGET /kxlo-api1 HTTP/1.1\r\n\r\n", LDXType::ComApi},
      {"POST / HTTP/1.1\r\nUser-Agent: Korvex device (FINCH-W)\r\n\r\n", LDXType::FINCHW},
      {"POST / HTTP/1.1\r\nUser-Agent: Korvex device (FINCH-N)\r\n\r\n", LDXType::FINCHW},
      {"POST / HTTP/1.1\r\nUser-Agent: Korvex device (Finch-b)\r\n\r\n", LDXType::FINCHW},
      {"POST / HTTP/1.1\r\nUser-Agent: Korvex device (FinchA) 2.10\r\n\r\n", LDXType::FINCHW},
      {"POST / HTTP/1.1\nuser-agent:Korvex device (FINCH-W)", LDXType::FINCHW},
      {"POST / HTTP/1.1\r\nUser-Agent:\t Korvex device (FINCH-W) \t\r\n\r\n", LDXType::FINCHW},
      {"POST / HTTP/1.1\r\nUser-Agent : Korvex device (FINCH-W)\r\n\r\n", LDXType::FINCHW},
      {"POST / HTTP/1.1\r\nUSER-AGENT: Korvex device (FINCH-W)\r\n\r\n", LDXType::FINCHW},
      {"POST / HTTP/1.1\r\nUser-Agent: korvex device (finch-w)\r\n\r\n", LDXType::Browser},
      {"POST / HTTP/1.1\r\nUser-Agent: Korvex device (FINCH-W) 2\r\n\r\n", LDXType::Browser},
      {"POST / HTTP/1.1\r\nUser-Agent: Korvex device (Finch\r\n\r\n", LDXType::Browser},
      // A carriage return without a line feed stays in the line.
      {"POST / HTTP/1.1\r\nUser-Agent: Korvex device (FINCH-W)\r\rX\r\n", LDXType::Browser},
      // The request line is read first and wins.
      {"GET /kxlo-api1 HTTP/1.1\r\nUser-Agent: Korvex device (FINCH-W)\r\n\r\n", LDXType::ComApi},
      // The header section ends at the first empty line.
      {"POST / HTTP/1.1\r\n\r\nUser-Agent: Korvex device (FINCH-W)\r\n", LDXType::Browser},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TypeOf(c.request), c.type) << "request: " << c.request;
  }
}

}  // namespace
}  // namespace Switchyard
