// The request frame with handlers of the tests' own: envelopes, error
// bodies, deadline and cancel, reports, and the URL table.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <stdexcept>

#include "LdxComApi/api_dev_info.h"
#include "LdxComApi/api_env.h"
#include "LdxComApi/api_response.h"
#include "LdxComApi/error_codes.h"
#include "LdxComApi/ldx_com_api_library.h"
#include "LdxComApi/ldx_com_api_plugin_object.h"
#include "LdxComApi/tests/comapi_test_support.h"
#include "ldx/plugin/base/errors.h"
#include "testing/gunzip.h"

namespace comapi_test {
namespace {

// The header of every plain JSON reply from the frame. A gzip reply puts "Content-Encoding:
// gzip\r\n" in front of it.
constexpr char kPlainHeader[] =
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: *\r\n"
    "Content-Type: application/json";

// A handler that runs the test's function.
class TestApi : public comapi::ApiRunBase {
 public:
  TestApi(std::function<void(TestApi&)> run, int timeout)
      : run_(std::move(run)), timeout_(timeout) {}
  // A timeout of -1 makes the deadline already past when the handler runs.
  int getTimeout() const override { return timeout_; }
  void DoRun() override { run_(*this); }
  void onCancel() override { ++cancel_calls; }
  int cancel_calls = 0;

 private:
  std::function<void(TestApi&)> run_;
  int timeout_;
};

class PluginObjectTest : public ComApiTest {
 protected:
  void SetUp() override { LoadOptions(); }

  // Registers "/api/test/" with a handler running `run`.
  void Handle(std::function<void(TestApi&)> run, int timeout = 30) {
    // The factory keeps a copy of the function in each closure. Each Handle call registers the key
    // again, and the tests expect the latest registration to be the one run.
    factory_.add("/api/test/", [run, timeout] { return std::make_shared<TestApi>(run, timeout); });
  }
};

// Gzip is chosen only when the Accept-Encoding line contains "gzip" in lower case. The success
// body wraps the handler's result with status 200. The handler's message is reported as Info.
TEST_F(PluginObjectTest, SuccessEnvelopeIsGzipOnlyWhenTheClientNamesGzip) {
  Handle([](TestApi& api) {
    comapi::WriteJsonResult(
        api, picojson::value(picojson::array{picojson::value(1.0), picojson::value("x")}));
    api.message = u"done";
  });
  const struct {
    const char* accept;  // Accept-Encoding line, or none
    bool gzip;
  } cases[] = {{nullptr, false},
               {"identity", false},
               {"deflate, gzip", true},
               {"gzip", true},
               {"GZIP", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept != nullptr ? c.accept : "none");
    const Reply reply =
        RunPath("/api/test/", "",
                c.accept != nullptr ? std::string("Accept-Encoding: ") + c.accept + "\r\n" : "");
    EXPECT_EQ(reply.result, 0);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header, std::string(c.gzip ? "Content-Encoding: gzip\r\n" : "") + kPlainHeader);
    // Compressed bodies are unpacked before the comparison, so both paths must carry the same
    // JSON.
    const std::string body = c.gzip ? testing_support::Gunzip(reply.body) : reply.body;
    EXPECT_EQ(body, R"({"status":200,"result":[1,"x"]})");
    EXPECT_EQ(reply.result_text, "");
  }
  EXPECT_EQ(host_.Messages().back(), "Info:done");
}

// Every failure is answered with HTTP 200. The JSON status is 400 for an argument error and 500
// for the others. Each request reports exactly one Error, carrying the result text. Cancel is
// tested before the clock, so the late cancelled case reads "error code=8" rather than
// "Timeout(8)". Errors that are not ldx exceptions give 99999. A custom-response exception keeps
// the body and header the handler wrote.
TEST_F(PluginObjectTest, FailuresBecomePlainErrorBodiesReportedOnce) {
  const struct {
    const char* name;
    std::function<void(TestApi&)> run;
    int timeout;
    int result;
    std::string body;
    std::string result_text;
  } cases[] = {
      {"argument",
       [](TestApi&) {
         throw ldx::ApiArgumentException(201401, 3, u"'API argument' type is invalid.");
       },
       30, 201401,
       R"({"errors":[{"code":201401,"msg":"'API argument' type is invalid.","subCode":3}],"status":400})",
       "'API argument' type is invalid."},
      {"past the deadline", [](TestApi& api) { api.checkAbort(7); }, -1, 7,
       R"x({"errors":[{"code":7,"msg":"Timeout(7)"}],"status":500})x", "Timeout(7)"},
      {"cancelled, also late",
       [](TestApi& api) {
         api.cancelFlag = true;
         api.checkAbort(8);
       },
       -1, 8, R"({"errors":[{"code":8,"msg":"error code=8"}],"status":500})", "error code=8"},
      {"database",
       [](TestApi&) { throw ldx::DatabaseException(1205, 0, u"SQL-1 : no such table"); }, 30, 1205,
       R"({"errors":[{"code":1205,"msg":"error code=1205 SQL-1 : no such table"}],"status":500})",
       "SQL-1 : no such table"},
      {"internal check",
       [](TestApi&) { throw korvex::detail::SeriousError("api.cpp", 12, "illegal value."); }, 30,
       99999,
       R"x({"errors":[{"code":1300,"detail":"serious error:api.cpp(12) illegal value.","msg":"illegal value."}],"status":500})x",
       "serious error:api.cpp(12) illegal value."},
      {"standard exception", [](TestApi&) { throw std::runtime_error("broken"); }, 30, 99999,
       R"({"errors":[{"code":99999,"msg":"broken"}],"status":500})", "broken"},
      {"written reply kept",
       [](TestApi& api) {
         api.body->assign({'m', 'i', 'n', 'e'});
         *api.header = "X: 1";
         throw ldx::CustomApiResponseException(ldx::Exception(201013, 0));
       },
       30, 201013, "mine", "error code=201013"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Handle(c.run, c.timeout);
    const size_t reports = host_.Messages().size();
    // The client accepts gzip: error bodies stay plain all the same.
    const Reply reply = RunPath("/api/test/", "", "Accept-Encoding: gzip\r\n");
    EXPECT_EQ(reply.result, c.result);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.body);
    // Only the custom-response case keeps the handler's own header.
    EXPECT_EQ(reply.header, c.result == 201013 ? "X: 1" : kPlainHeader);
    EXPECT_EQ(reply.result_text, c.result_text);
    const std::vector<std::string> messages = host_.Messages();
    ASSERT_EQ(messages.size(), reports + 1);
    EXPECT_EQ(messages.back(), "Error:" + c.result_text);
  }
}

// Before Run there is no handler, so Cancel does nothing and the reply getters are empty. During
// Run, Cancel reaches the handler's onCancel exactly once. The next checkpoint then throws with
// its own code.
TEST_F(PluginObjectTest, CancelReachesTheRunningHandlerOnly) {
  comapi::LdxComApiPluginObject object(&option_, &factory_);
  object.Cancel();  // no handler yet: nothing happens
  EXPECT_EQ(object.GetResponseContent(), nullptr);
  EXPECT_EQ(object.GetResponseContentSize(), 0);
  EXPECT_STREQ(object.GetResponseHeader(), "");
  EXPECT_EQ(object.GetResultText()[0], u'\0');

  TestApi* seen = nullptr;
  Handle([&object, &seen](TestApi& api) {
    seen = &api;
    object.Cancel();  // as the router's watchdog would, from its thread
    api.checkAbort(203002);
  });
  const Reply reply = RunObject(object, Request("/api/test/"), "/api/test/");
  EXPECT_EQ(reply.result, 203002);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->cancel_calls, 1);
}

// A request that is only a blank line fails in the request parser. Its code lies between 1100 and
// 1103 and is answered with a JSON status of 500.
TEST_F(PluginObjectTest, UnreadableRequestGetsTheParsersCode) {
  comapi::LdxComApiPluginObject object(&option_, &factory_);
  const Reply reply = RunObject(object, "\r\n\r\n", "/");
  EXPECT_GE(reply.result, 1100);
  EXPECT_LE(reply.result, 1103);
  EXPECT_NE(reply.body.find(R"("status":500)"), std::string::npos) << reply.body;
}

// initialize registers the built-in handlers: "/api/env/" for ApiEnv and ApiDevInfo as the
// fallback. Keys match as case-sensitive prefixes of the URL path, and full URLs are reduced to
// their path first. "/api/env" without the slash, "/api/ENV/" and an empty URL therefore fall back
// to devinfo.
TEST(ApiRunFactory, PathsPickTheirHandlers) {
  struct Tag : comapi::ApiRunBase {
    explicit Tag(std::string n) : name(std::move(n)) {}
    void DoRun() override {}
    std::string name;
  };
  comapi::ApiRunFactory factory;
  factory.initialize();
  for (const char* key : {"/api/delete/", "/api/deleteCurrent/", "/api/get/"}) {
    factory.add(key, [key] { return std::make_shared<Tag>(key); });
  }
  auto picked = [&](const char* url) -> std::string {
    auto api = factory.create(nullptr, nullptr, nullptr, url);
    EXPECT_EQ(api->prm.url, url);
    if (auto* tag = dynamic_cast<Tag*>(api.get())) return tag->name;
    if (dynamic_cast<comapi::ApiEnv*>(api.get())) return "env";
    if (dynamic_cast<comapi::ApiDevInfo*>(api.get())) return "devinfo";
    return "?";
  };
  const struct {
    const char* url;
    const char* handler;
  } cases[] = {
      {"/api/env/", "env"},
      {"/api/env/x", "env"},
      {"http://host:8080/api/env/", "env"},
      {"/api/deleteCurrent/123", "/api/deleteCurrent/"},
      {"/api/delete/123", "/api/delete/"},
      {"/api/get/https/host/p", "/api/get/"},
      {"/api/env", "devinfo"},
      {"/api/", "devinfo"},
      {"/api/ENV/", "devinfo"},
      {"/kxlo-api1/devinfo", "devinfo"},
      {"", "devinfo"},
  };
  for (const auto& c : cases) EXPECT_EQ(picked(c.url), c.handler) << c.url;
}

// Only a scheme followed by "://" and a host is stripped, up to the first '/' after the host. A
// bare host gives "/". Text without a scheme, or with an empty one, is returned unchanged.
TEST(ApiRunFactory, UrlPathIsTheObjectPartOfAFullUrl) {
  const struct {
    const char* url;
    const char* path;
  } cases[] = {
      {"/api/env/", "/api/env/"},
      {"http://host/api/chart/list/", "/api/chart/list/"},
      {"https://user@host:443/a?b=1", "/a?b=1"},
      {"http://host", "/"},
      {"host/api/env/", "host/api/env/"},
      {"://host/a", "://host/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(comapi::ApiRunFactory::getUrlPath(c.url), c.path) << c.url;
}

TEST(ApiRunBase, CheckpointsTestTheCancelFlagBeforeTheClock) {
  TestApi api([](TestApi&) {}, 0);
  // The deadline is in whole seconds of std::time.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  api.deadline = now + 5;
  EXPECT_NO_THROW(api.checkAbort(1));
  api.deadline = now - 1;
  EXPECT_THROW(api.checkAbort(2), ldx::TimeoutException);
  // The deadline is still past here, yet the cancel flag wins, because it is tested first.
  api.cancelFlag = true;
  EXPECT_THROW(api.checkAbort(3), ldx::CancelException);
}

// ChartValueApi-Timeout must be a number from 1 to 600, and a leading '+' is accepted. When it is
// not set, Plugin-Timeout's 30 is read instead. ChartValueApi-Limit must be a number of at least
// 1000. Each case starts from a fresh host without the default limit.
TEST_F(ComApiTest, LoadReadsTheChartValueSettings) {
  const struct {
    const char16_t* timeout;  // ChartValueApi-Timeout, null: not set
    const char16_t* limit;    // ChartValueApi-Limit, null: not set
    int code;                 // 0: loaded
    int timeout_read;
  } cases[] = {
      {nullptr, u"1000", 0, 30},  // Plugin-Timeout stands in
      {u"600", u"1000", 0, 600},
      {u"1", u"5000", 0, 1},
      {u"+30", u"1000", 0, 30},
      {u"0", u"1000", comapi::error::kChartValueTimeoutRange, 0},
      {u"601", u"1000", comapi::error::kChartValueTimeoutRange, 0},
      {u"30s", u"1000", comapi::error::kChartValueTimeoutNotNumber, 0},
      {u"30", nullptr, comapi::error::kChartValueLimitMissing, 0},
      {u"30", u"many", comapi::error::kChartValueLimitMissing, 0},
      {u"30", u"999", comapi::error::kChartValueLimitTooSmall, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    TestHost host;
    host.settings.erase(u"ChartValueApi-Limit");
    if (c.timeout != nullptr) host.settings[u"ChartValueApi-Timeout"] = c.timeout;
    if (c.limit != nullptr) host.settings[u"ChartValueApi-Limit"] = c.limit;
    comapi::LdxComApiPluginOption option;
    int code = 0;
    try {
      option.loadBase(&host);
    } catch (const ldx::Exception& e) {
      code = e.code;
    }
    EXPECT_EQ(code, c.code);
    if (c.code == 0) {
      EXPECT_EQ(option.chartValueTimeout(), c.timeout_read);
    }
  }
}

}  // namespace
}  // namespace comapi_test

namespace comapi_test {
namespace {

// A failed load is kept by the library. Objects created afterwards answer any URL with that code:
// 201302, the value of kChartValueLimitMissing shown in the body. The reply is copied out by
// RunObject, so the object can be deleted before the checks.
TEST(LdxComApiLibrary, AFailedLoadAnswersEveryRequestWithItsCode) {
  TestHost host;
  host.settings.erase(u"ChartValueApi-Limit");
  EXPECT_EQ(comapi::OnAfterLoadLibrary(&host), comapi::error::kChartValueLimitMissing);
  KxLodestarPlugin::IObject* object = comapi::CreateObject();
  const Reply reply = RunObject(*object, Request("/api/env/"), "/api/env/");
  delete object;
  EXPECT_EQ(reply.result, comapi::error::kChartValueLimitMissing);
  EXPECT_EQ(reply.body, R"({"errors":[{"code":201302,"msg":"error code=201302"}],"status":500})");
}

}  // namespace
}  // namespace comapi_test
