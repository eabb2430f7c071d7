/*
 * Tests the forwarding API: host list parsing and lookup, URL checks that fail before any
 * connection, the streaming gzip decoder, an exchange with a local test server, and cancelling a
 * stalled transfer through the plug-in object. Failures are compared as the client's error bodies.
 */
#include "LdxComApi/apiDelegate/api_delegate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "LdxComApi/apiDelegate/error_codes.h"
#include "LdxComApi/apiDelegate/forward_settings.h"
#include "LdxComApi/apiDelegate/ungzip.h"
#include "LdxComApi/api_response.h"
#include "LdxComApi/tests/comapi_test_support.h"
#include "ldx/plugin/base/errors.h"
#include "platform/utf.h"
#include "testing/web_server.h"

namespace comapi {
namespace {

// The error body a failure of `call` gives the client, or "none".
template <class Call>
std::string ErrorBody(Call&& call) {
  // A call that returns normally yields "none", so a test can tell success from any error body.
  try {
    call();
  } catch (const ldx::Exception& e) {
    return makeErrorJsonSubCode(e);
  }
  return "none";
}

// Decodes `gz` fed in pieces of `piece` bytes: the text, or "<state N>".
std::string Ungzipped(const std::string& gz, size_t piece, size_t limit = 1 << 20) {
  std::vector<unsigned char> out;
  Ungzip inflater(&out, limit);
  for (size_t at = 0; at < gz.size(); at += piece) {
    const std::string part = gz.substr(at, piece);
    // A refused write stops feeding; finish then reports the decoder's state instead of the text.
    if (!inflater.write(reinterpret_cast<const uint8_t*>(part.data()), part.size())) break;
  }
  if (!inflater.finish()) return "<state " + std::to_string(inflater.state()) + ">";
  return std::string(out.begin(), out.end());
}

TEST(ForwardSettings, HostList) {
  // Entries are trimmed and lowercased, empty ones skipped, and any with port 0 or a non-numeric
  // port dropped whole; 65535 is still accepted.
  const std::vector<ForwardSettings::Host> hosts =
      ParseForwardHosts(" Example.ORG , ,127.0.0.1:8443,bad:0,bad:x,api.example.org:65535,");
  std::string rendered;
  for (const auto& h : hosts) {
    rendered += h.name + (h.port ? ":" + std::to_string(*h.port) : "") + " ";
  }
  EXPECT_EQ(rendered, "example.org 127.0.0.1:8443 api.example.org:65535 ");
  ForwardSettings settings{hosts, ""};
  // Lookup ignores case but matches the whole name, so a longer name is not found, and dropped
  // entries are not found by their bare name.
  ASSERT_NE(settings.find("EXAMPLE.org"), nullptr);
  EXPECT_EQ(settings.find("example.org.evil"), nullptr);
  EXPECT_EQ(settings.find("bad"), nullptr);
  EXPECT_TRUE(ParseForwardHosts("").empty());
}

TEST(ApiDelegate, PathsAreRefusedBeforeAnyConnection) {
  testing_support::WebServer server;
  ForwardSettings settings{{{"127.0.0.1", server.port()}}, ""};
  const std::string sub4 = R"(,"subCode":4}],"status":400})";
  const struct {
    std::string url;
    std::string body;
  } cases[] = {
      {"/apx/get/https/h/p", R"({"errors":[{"code":201710,"msg":"ApiDelegate::getURL")" + sub4},
      {"/api/get", R"({"errors":[{"code":201711,"msg":"ApiDelegate::getURL")" + sub4},
      {"/api/put/https/h/p", R"({"errors":[{"code":201712,"msg":"ApiDelegate::getURL")" + sub4},
      {"/api/get/https", R"({"errors":[{"code":201715,"msg":"ApiDelegate::run")" + sub4},
      {"/api/Post/https/127.0.0.1", R"({"errors":[{"code":201716,"msg":"ApiDelegate::run")" + sub4},
      {"/api/get/ftp/127.0.0.1/p",
       R"({"errors":[{"code":201718,"msg":"'ftp' value is invalid.","subCode":2}],"status":400})"},
      {"/api/GET/https/example.org/p",
       R"({"errors":[{"code":201717,"msg":"'example.org' value is invalid.","subCode":2}],"status":400})"},
      {"/api/get/http/127.0.0.2/p",
       R"({"errors":[{"code":201717,"msg":"'127.0.0.2' value is invalid.","subCode":2}],"status":400})"},
  };
  // Codes 201710 to 201716 come with sub-code 4 and the failing method's name; a bad scheme or an
  // unlisted host comes with sub-code 2 and names that part.
  for (const auto& c : cases) {
    ApiDelegate api;
    std::string header;
    std::vector<unsigned char> body;
    api.header = &header;
    api.body = &body;
    api.prm.url = c.url;
    api.setForwardSettings(&settings);
    EXPECT_EQ(ErrorBody([&] { api.DoRun(); }), c.body) << c.url;
  }
  // No case reached the network: every refusal happens before connecting.
  EXPECT_EQ(server.Connections(), 0);
}

TEST(ApiDelegate, MethodLetterCaseIsFree) {
  for (const char* url : {"/api/get/x", "/api/GeT/x", "/api/POST/x", "/api/post/x"}) {
    std::string method;
    std::string target;
    // getURL upper-cases the method and returns what follows the method segment as the target.
    ApiDelegate::getURL(url, method, target);
    EXPECT_TRUE(method == "GET" || method == "POST") << url;
    EXPECT_EQ(target, "x");
  }
}

TEST(Ungzip, DecodesInAnyPiecesAndChecksTheTrailer) {
  const std::string text = std::string(20000, 'a') + "温度" + std::string(5000, 'z');
  const std::string gz = testing_support::GzipForTest(text);
  // Piece sizes around 10, the length of the fixed gzip header, split the header at different
  // points as well as the data.
  for (size_t piece :
       {size_t{1}, size_t{3}, size_t{9}, size_t{10}, size_t{11}, size_t{4096}, gz.size()}) {
    EXPECT_TRUE(Ungzipped(gz, piece) == text) << "pieces of " << piece;
  }
  // A header with a name and an extra field, arriving a byte at a time.
  std::string named = gz;
  named[3] = 0x0C;  // FEXTRA | FNAME
  // After the fixed header: a two-byte little-endian extra length of 3, the three extra bytes,
  // then a NUL-terminated name; the explicit size of 14 keeps the embedded NULs.
  named.insert(10, std::string("\x03\x00xyzfile.txt\0", 14));
  EXPECT_TRUE(Ungzipped(named, 1) == text);

  std::string bad_crc = gz;
  // The gzip trailer is a CRC-32 then the input size, four little-endian bytes each: this flips
  // the first CRC byte, the next edit the last size byte.
  bad_crc[bad_crc.size() - 8] ^= 0x01;
  std::string bad_length = gz;
  bad_length[bad_length.size() - 1] ^= 0x01;
  std::string bad_data = gz;
  // Byte 12 lies inside the deflate data; such damage need not be caught as an error, so only a
  // changed output is expected below.
  bad_data[12] ^= 0x55;
  const struct {
    const char* what;
    std::string gz;
    std::string want;
  } damaged[] = {
      {"truncated inside the data", gz.substr(0, gz.size() / 2), "<state 2>"},
      {"truncated inside the trailer", gz.substr(0, gz.size() - 3), "<state 5>"},
      {"CRC", bad_crc, "<state 3>"},
      {"length", bad_length, "<state 3>"},
      {"not gzip", "plain text, not gzip", "<state 3>"},
      {"reserved flag", std::string("\x1f\x8b\x08\x20", 4) + gz.substr(4), "<state 3>"},
  };
  // Pieces of 7 bytes; the state numbers are pinned as the decoder reports them for each kind of
  // damage.
  for (const auto& d : damaged) EXPECT_EQ(Ungzipped(d.gz, 7), d.want) << d.what;
  EXPECT_TRUE(Ungzipped(bad_data, 7) != text);

  // Past the limit the sink refuses: the decoder stops, and says why.
  std::vector<unsigned char> out;
  Ungzip small(&out, 1000);
  // The whole stream in one write still stops at the limit: write returns false, and the sink
  // never grows past 1000 bytes.
  EXPECT_FALSE(small.write(reinterpret_cast<const uint8_t*>(gz.data()), gz.size()));
  EXPECT_TRUE(small.tooLarge());
  EXPECT_LE(out.size(), 1000u);
}

// The exchange itself, against a plain test server.
class ApiDelegateExchange : public ::testing::Test {
 protected:
  std::string Run(const std::string& url) {
    ApiDelegate api;
    api.header = &header_;
    api.body = &body_;
    api.prm.url = url;
    api.deadline = std::time(nullptr) + 60;
    api.setForwardSettings(&settings_);
    return ErrorBody([&] { api.DoRun(); });
  }

  testing_support::WebServer server_;
  ForwardSettings settings_{{{"127.0.0.1", server_.port()}}, ""};
  std::string header_;
  std::vector<unsigned char> body_;
};

TEST_F(ApiDelegateExchange, SendsOnlyThePartsLinesAndPassesBackTheDecodedBody) {
  server_.SetReply(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Encoding: gzip\r\nSet-Cookie: a=b\r\nConnection: close\r\n\r\n" +
      testing_support::GzipForTest("hello"));
  EXPECT_EQ(Run("/api/post/http/127.0.0.1/p/q"), "none");
  // Of the remote headers only Content-Type is passed on; Content-Encoding, Set-Cookie and
  // Connection are dropped, and the body arrives un-gzipped.
  EXPECT_EQ(header_, "Content-Type: text/plain; charset=utf-8");
  EXPECT_EQ(std::string(body_.begin(), body_.end()), "hello");
  ASSERT_EQ(server_.Requests().size(), 1u);
  const testing_support::WebServer::Request request = server_.Requests()[0];
  EXPECT_EQ(request.head,
            "POST /p/q HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.port()) +
                "\r\nUser-Agent: LdxComApi\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                "Content-Length: 0\r\n");
  EXPECT_EQ(request.body, "");
}

TEST_F(ApiDelegateExchange, RemoteFailuresAreErrorBodies) {
  const struct {
    std::string reply;
    std::string body;
  } cases[] = {
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!",
       R"({"errors":[{"code":201721,"msg":"remote status 404"}],"status":500})"},
      {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 10\r\n\r\n" +
           testing_support::GzipForTest("hello").substr(0, 10),
       R"({"errors":[{"code":201722,"msg":"broken gzip body"}],"status":500})"},
  };
  // A non-200 remote status and a gzip body cut off after its 10-byte header both become error
  // bodies with status 500 and no sub-code.
  for (const auto& c : cases) {
    server_.SetReply(c.reply);
    EXPECT_EQ(Run("/api/get/http/127.0.0.1/x"), c.body);
  }
}

// Through the plug-in object, with the host list from the settings:
// Cancel ends a transfer that waits on a silent server at once.
class ApiDelegateModule : public comapi_test::ComApiTest {};

TEST_F(ApiDelegateModule, CancelEndsAStalledTransferAtOnce) {
  testing_support::WebServer server;
  server.SetReply("");  // stalls
  // The limit has no default, so the options fail to load without it.
  host_.settings[u"ChartValueApi-Limit"] = u"1000";
  // A deadline no loaded machine reaches while the test waits: only the
  // cancel can end the transfer in time.
  host_.settings[u"Plugin-Timeout"] = u"3600";
  host_.settings[u"LdxComApi-ForwardHosts"] =
      platform::Utf8ToUtf16("127.0.0.1:" + std::to_string(server.port()));
  LoadOptions();
  factory_.initialize();
  comapi::LdxComApiPluginObject object(&option_, &factory_);
  const std::string path = "/api/get/http/127.0.0.1/slow";
  // Run blocks in the transfer, so it goes on another thread while this one cancels.
  auto running = std::async(std::launch::async, [&] {
    return comapi_test::RunObject(object, comapi_test::Request(path), path);
  });
  while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  object.Cancel();
  // Far inside the run's deadline and the 30 s connect time-out.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(25)), std::future_status::ready);
  const comapi_test::Reply reply = running.get();
  // The cancel shows as kAborted in the result and as code 201724 in the body, with the generic
  // message of a sub-code of 0.
  EXPECT_EQ(reply.result, delegate_error::kAborted);
  EXPECT_EQ(reply.body, R"({"errors":[{"code":201724,"msg":"error code=201724"}],"status":500})");
}

}  // namespace
}  // namespace comapi
