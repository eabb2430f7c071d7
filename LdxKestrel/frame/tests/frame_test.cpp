// The frame's pieces that need no server: header values as the factory
// reads them, the order of the factory's checks, and the plug-in's own
// settings.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "LdxKestrel/frame/api_factory.h"
#include "LdxKestrel/frame/api_device.h"
#include "LdxKestrel/frame/plugin_option.h"
#include "LdxKestrel/testing/kestrel_requests.h"
#include "ldx/core/notification_settings.h"
#include "platform/utf.h"
#include "testing/temp_dir.h"

namespace {

using kestrel_testing::KestrelRequest;

// Serials are hex: parsing stops at the first non-hex character ("0x" stops after the 0, "12G4"
// gives 0x12), empty gives 0, and overflow saturates at 0xFFFFFFFF. Counters accept a leading
// space, a sign and trailing text, and letters give 0, but negatives and values past 2147483647
// are rejected. Content-Length accepts only bare digits within int32.
TEST(ApiFactoryValues, SerialsCountersAndLengths) {
  struct Serial {
    const char* text;
    uint32_t value;
  } serials[] = {{"0012ABCD", 0x0012ABCD}, {"0x0012ABCD", 0}, {"12G4", 0x12},
                 {"", 0},                  {"ffffffff", 0xFFFFFFFF}, {"100000001", 0xFFFFFFFF}};
  for (const Serial& s : serials) EXPECT_EQ(ApiFactory::parseSerial(s.text), s.value) << s.text;

  struct Counter {
    const char* text;
    std::optional<int32_t> value;
  } counters[] = {{"5", 5},          {"abc", 0},          {" +7x", 7},
                  {"-0", 0},         {"-1", std::nullopt}, {"2147483647", 2147483647},
                  {"2147483648", std::nullopt}, {"99999999999999999999", std::nullopt}};
  for (const Counter& c : counters) EXPECT_EQ(ApiFactory::parseCounter(c.text), c.value) << c.text;

  struct Length {
    const char* text;
    std::optional<int32_t> value;
  } lengths[] = {{"0", 0},           {"12", 12},          {"", std::nullopt},
                 {"+1", std::nullopt}, {"1 ", std::nullopt}, {"2147483648", std::nullopt}};
  for (const Length& l : lengths) {
    EXPECT_EQ(ApiFactory::parseContentLength(l.text), l.value) << l.text;
  }
}

// cutPath keeps a path up to and including its fourth slash and returns shorter paths unchanged.
// parseUrlPath drops the scheme and host but keeps the query, and a bare host gives "/".
TEST(ApiFactoryValues, PathsAreCutAfterTheirFourthSlash) {
  EXPECT_EQ(ApiFactory::cutPath("/kestrel/app/logs/0012ABCD"), "/kestrel/app/logs/");
  EXPECT_EQ(ApiFactory::cutPath("/kestrel/app/logs"), "/kestrel/app/logs");
  EXPECT_EQ(ApiFactory::parseUrlPath("http://host:8080/kestrel/app/logs/1?x=1"),
            "/kestrel/app/logs/1?x=1");
  EXPECT_EQ(ApiFactory::parseUrlPath("/kestrel/app"), "/kestrel/app");
  EXPECT_EQ(ApiFactory::parseUrlPath("http://host"), "/");
}

// Returns 0 when the factory builds a handler, otherwise the code it threw; no object or option is
// passed, so only the request bytes decide.
int32_t CreateCode(const std::string& request, const char* url = nullptr) {
  ApiFactory factory;
  factory.initialize();
  try {
    factory.create(nullptr, nullptr, request.data(), request.data() + request.size(), url);
  } catch (const ldx::Exception& e) {
    return e.code;
  }
  return 0;
}

// Each case starts from a complete request and breaks part of it; the expected codes show which
// check fires first.
TEST(ApiFactory, ChecksRunInTheirOrder) {
  struct Case {
    const char* name;
    std::function<void(KestrelRequest&)> edit;
    int32_t code;
  } cases[] = {
      {"complete", [](KestrelRequest&) {}, 0},
      {"no user agent and no serial",
       [](KestrelRequest& r) {
         r.userAgent = std::nullopt;
         r.extraHeaders.clear();
       },
       500120},
      {"no API version", [](KestrelRequest& r) { r.apiVersion = std::nullopt; }, 500124},
      {"no content type", [](KestrelRequest& r) { r.contentType = std::nullopt; }, 500121},
      {"type name in another case",
       [](KestrelRequest& r) { r.type = "GetOperationRequest"; }, 500107},
      {"letters as counter", [](KestrelRequest& r) { r.sysCnt = "abc"; }, 0},
      {"negative system counter", [](KestrelRequest& r) { r.sysCnt = "-1"; }, 500127},
      {"huge registration counter", [](KestrelRequest& r) { r.regCnt = "4294967295"; }, 500128},
  };
  for (const Case& c : cases) {
    KestrelRequest request;
    c.edit(request);
    EXPECT_EQ(CreateCode(request.http()), c.code) << c.name;
  }

  // Content-Length absent: only an empty body passes.
  const std::string head =
      "POST /k HTTP/1.1\r\nUser-Agent: a/b\r\nX-Korvex-API-Version: 1\r\nContent-Type: x\r\n"
      "X-Korvex-Request-Type: postOperationResult\r\nX-Korvex-BaseUnit-Serial: 1\r\n"
      "X-Korvex-Setting-SysCnt: 0\r\nX-Korvex-Setting-RegCnt: 0\r\n";
  // Without Content-Length, only an empty body passes. A body, or a length that does not match the
  // body, gives 500106, and a length past int32 gives 500122.
  EXPECT_EQ(CreateCode(head + "\r\n"), 0);
  EXPECT_EQ(CreateCode(head + "\r\nbody"), 500106);
  EXPECT_EQ(CreateCode(head + "Content-Length: 5\r\n\r\nbody"), 500106);
  EXPECT_EQ(CreateCode(head + "Content-Length: 2147483648\r\n\r\n"), 500122);
  KestrelRequest multipart;
  multipart.contentType = "multipart/form-data; boundary=b";
  multipart.body = "--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nv\r\n--b--\r\n";
  // Multipart bodies are refused outright with 500104.
  EXPECT_EQ(CreateCode(multipart.http()), 500104);

  // Without a request type, the path map decides.
  EXPECT_EQ(CreateCode("GET /kestrel/app/other/1 HTTP/1.1\r\n\r\n"), 500108);
  EXPECT_EQ(CreateCode("GET /kestrel/app/logs/1 HTTP/1.1\r\n\r\n"), 0);
  EXPECT_EQ(CreateCode(""), 500102);
}

// The handler's prm carries the parsed serial, counters, body and request type, and a
// postOperationResult type yields an ApiPostOperationResult.
TEST(ApiFactory, HandlerGetsTheHeaderValues) {
  KestrelRequest request;
  request.serial = 0x0012ABCD;
  request.counters(3, 5);
  request.body = "xyz";
  request.type = "postOperationResult";
  const std::string bytes = request.http();
  ApiFactory factory;
  const auto handler =
      factory.create(nullptr, nullptr, bytes.data(), bytes.data() + bytes.size(), nullptr);
  ASSERT_TRUE(handler);
  EXPECT_TRUE(dynamic_cast<ApiPostOperationResult*>(handler.get()) != nullptr);
  EXPECT_EQ(handler->prm().serial, 0x0012ABCDu);
  EXPECT_EQ(handler->prm().sysCnt, 3);
  EXPECT_EQ(handler->prm().regCnt, 5);
  EXPECT_EQ(handler->prm().body, "xyz");
  EXPECT_EQ(handler->prm().requestType, RequestType::kPostOperationResult);
  EXPECT_EQ(handler->path(), "/kestrel/api");
}

// A model and channel pair without an entry gives an empty list, as for model 1, channel 64.
TEST(ExpectedChTypes, ByModelAndChannel) {
  EXPECT_EQ(ExpectedChTypes(0, 64), std::vector<int32_t>{13});
  EXPECT_EQ(ExpectedChTypes(1, 66), (std::vector<int32_t>{208, 209}));
  EXPECT_EQ(ExpectedChTypes(5, 96), std::vector<int32_t>{341});
  EXPECT_EQ(ExpectedChTypes(1, 274), (std::vector<int32_t>{333, 334}));
  EXPECT_TRUE(ExpectedChTypes(1, 64).empty());
  EXPECT_TRUE(ExpectedChTypes(0, 44).empty());
}

// A host that only reads settings.
class SettingsHost : public KxLodestarPlugin::IHost, public KxLodestarPlugin::ISettings {
 public:
  std::map<std::u16string, std::u16string> values;

  int GetId() override { return 0; }
  KxLodestarPlugin::ISettings* GetSettings() override { return this; }
  KxLodestarPlugin::IMessenger* GetMessenger() override { return nullptr; }
  KxLodestarPlugin::ILog* GetLog() override { return nullptr; }
  KxLodestarPlugin::IDatabase* GetDatabase() override { return nullptr; }
  void AddPluginVersion(const char16_t*) override {}
  const char16_t* GetValue(const char16_t* key) override {
    const auto found = values.find(key);
    return found == values.end() ? nullptr : found->second.c_str();
  }
};

class TestOption : public LdxKestrelPluginOption {};

// Each case changes the defaults of a fresh host and expects load's code and sub-code. Yes/No
// values are case-sensitive, a missing switch fails, and RecDir is needed only while a save switch
// is on.
TEST(LdxKestrelPluginOption, OwnKeys) {
  testing_support::TempDir dir;
  const std::u16string notification = platform::Utf8ToUtf16(dir.file("Manager_Settings.dat"));
  // A saved default notification file lets the defaults case load.
  ASSERT_EQ(ldx::NotificationSettings().saveFile(notification.c_str()), 0);
  // Two levels that do not exist yet, to show that the folder is made together with its parents.
  const std::u16string recDir = platform::Utf8ToUtf16(dir.file("rec/deep"));

  struct Case {
    const char* name;
    std::map<std::u16string, std::optional<std::u16string>> changes;
    int32_t code;
    int32_t subCode = 0;
  } cases[] = {
      {"defaults", {}, 0},
      {"lower-case yes", {{u"LdxKestrel-RecSave", u"yes"}}, 500000},
      {"no quail switch", {{u"LdxKestrel-RecSaveQuail", std::nullopt}}, 500001},
      {"both off: no folder needed", {{u"LdxKestrel-RecDir", std::nullopt}}, 0},
      {"on with an unset variable",
       {{u"LdxKestrel-RecSave", u"Yes"}, {u"LdxKestrel-RecDir", u"%NO_SUCH_VARIABLE%/x"}},
       500004},
      {"on: the folder is made", {{u"LdxKestrel-RecSaveQuail", u"Yes"}}, 0},
      {"no serial switch", {{u"LdxKestrel-RecSeparateSerial", std::nullopt}}, 500008},
      {"no notification file",
       {{u"Plugin-NotificationSettings", platform::Utf8ToUtf16(dir.file("none.dat"))}}, 500009,
       6531},
  };
  for (const Case& c : cases) {
    SettingsHost host;
    // Every case starts from this full set, with both save switches off.
    host.values = {{u"Plugin-Timeout", u"60"},
                   {u"Plugin-AdjustableTime", u"60"},
                   {u"Plugin-Company", u"korvex"},
                   {u"Plugin-Language", u"ENG"},
                   {u"Plugin-SrvMyDoc-Dir", u"/srv"},
                   {u"PluginDatabase-RecdataMaxCount", u"100"},
                   {u"Plugin-NotificationSettings", notification},
                   {u"LdxKestrel-RecSave", u"No"},
                   {u"LdxKestrel-RecSaveQuail", u"No"},
                   {u"LdxKestrel-RecDir", recDir},
                   {u"LdxKestrel-RecSeparateSerial", u"No"}};
    // A nullopt change removes the key, so the reader sees it as missing.
    for (const auto& [key, value] : c.changes) {
      if (value) {
        host.values[key] = *value;
      } else {
        host.values.erase(key);
      }
    }
    TestOption option;
    int32_t code = 0, subCode = 0;
    try {
      option.loadBase(&host);
    } catch (const ldx::Exception& e) {
      code = e.code;
      // The sub-code stays 0 unless the thrown exception carries one, as 500009 carries the
      // reader's result.
      subCode = e.subCode;
    }
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(subCode, c.subCode) << c.name;
  }
  // Only the quail case turns a save switch on with a usable folder, so it is the case that left
  // rec/deep behind.
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("rec/deep")));
}

}  // namespace
