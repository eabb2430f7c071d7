/*
 * Tests ChartListApi::parseArgument by turning each request body into one line of text and
 * comparing it with an expected line. That line holds either the parsed fields or the refusal's
 * code and message. Parsed catches the argument exception, checks its sub-code and converts the
 * UTF-16 message to UTF-8. The table covers the defaults for an empty body, the accepted forms of
 * each field, and one case for each error code.
 */
#include "LdxComApi/apiChart/chart_list_api.h"

#include <gtest/gtest.h>

#include "ldx/plugin/base/errors.h"
#include "platform/utf.h"

namespace comapi {
namespace {

// "merge=<0|1> prim=<0|1> serials=<n,..> first=<t|-> last=<t|-> utc=<0|1>
// type=<n>", or "<code> <message>" for a refused body.
std::string Parsed(const std::string& body) {
  // Only ldx::ApiArgumentException is caught here; any other exception leaves Parsed and fails the
  // test.
  try {
    const ChartListApi::Argument a = ChartListApi::parseArgument(body);
    std::string serials;
    // Serials are joined with commas in parsed order. The expected "10,1" for ["A","00000001"]
    // shows that serials arrive as text and are read as hexadecimal.
    for (uint32_t s : a.serials) {
      if (!serials.empty()) serials += ',';
      serials += std::to_string(s);
    }
    // A null bound prints "-" so that an unset bound can be told apart from a bound of 0.
    auto bound = [](const std::shared_ptr<int64_t>& b) { return b ? std::to_string(*b) : "-"; };
    return std::string("merge=") + std::to_string(a.merge) +
           " prim=" + std::to_string(a.mergePrimitive) + " serials=" + serials +
           " first=" + bound(a.first) + " last=" + bound(a.last) +
           " utc=" + std::to_string(a.isUtc) + " type=" + std::to_string(a.type);
  } catch (const ldx::ApiArgumentException& e) {
    // Every refusal in the table is expected to carry sub-code 2. The code and message are still
    // returned, so one mismatch does not hide the other.
    EXPECT_EQ(e.subCode, 2);
    return std::to_string(e.code) + " " + platform::Utf16ToUtf8(e.whatW());
  }
}

TEST(ChartListApi, ArgumentsAndTheirErrors) {
  // Local bounds (firstLocaltime/lastLocaltime) set utc=0 while first/last keep utc=1, and type
  // "current" parses to 1; a bound given both ways, or given in reverse order, is refused.
  const struct {
    std::string body;
    std::string parsed;
  } cases[] = {
      {"", "merge=1 prim=0 serials= first=- last=- utc=1 type=0"},
      {R"({"merge":false,"mergePrimitive":true,"serials":["A","00000001"]})",
       "merge=0 prim=1 serials=10,1 first=- last=- utc=1 type=0"},
      {R"({"first":100,"last":100,"type":"current"})",
       "merge=1 prim=0 serials= first=100 last=100 utc=1 type=1"},
      {R"({"firstLocaltime":5,"lastLocaltime":9})",
       "merge=1 prim=0 serials= first=5 last=9 utc=0 type=0"},
      {R"({"merge":1})", "203100 'merge' value is invalid."},
      {R"({"serials":"A"})", "203101 'serials' value is invalid."},
      {R"({"serials":["A","xyz"]})", "203102 'serials[1]' value is invalid."},
      {R"({"serials":[1]})", "203102 'serials[0]' value is invalid."},
      {R"({"firstLocaltime":-1})", "203103 'firstLocaltime' value is invalid."},
      {R"({"lastLocaltime":1.5})", "203104 'lastLocaltime' value is invalid."},
      {R"({"firstLocaltime":200,"lastLocaltime":100})",
       "203105 'firstLocaltime or lastLocaltime' value is invalid."},
      {R"({"first":-1})", "203106 'first' value is invalid."},
      {R"({"first":1.5})", "203106 'first' value is invalid."},
      {R"({"firstLocaltime":100,"first":50})", "203107 'first' value is invalid."},
      {R"({"last":"x"})", "203108 'last' value is invalid."},
      {R"({"lastLocaltime":100,"last":50})", "203109 'last' value is invalid."},
      {R"({"first":200,"last":100})", "203110 'first or last' value is invalid."},
      {R"({"type":1})", "203111 'type' value is invalid."},
      {R"({"type":"Current"})", "203112 'type' value is invalid."},
      {R"({"mergePrimitive":"yes"})", "203113 'mergePrimitive' value is invalid."},
  };
  // The body is streamed into the failure message so that a failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(Parsed(c.body), c.parsed) << c.body;
}

}  // namespace
}  // namespace comapi
