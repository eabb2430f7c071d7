// The router module as the host sees it: Switchyard.so loaded with dlopen
// from a plug-in folder that holds the browser plug-in and test plug-ins
// standing in for the network-logger and client API libraries, driven with
// raw request bytes.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Switchyard/plugin_dll.h"
#include "Switchyard/tests/plugin_folder.h"
#include "Switchyard/tests/test_host.h"
#include "kxlodestar/plugin.h"
#include "platform/dynamic_library.h"
#include "platform/utf.h"

namespace {

using KxLodestarPlugin::IObject;
using KxLodestarPlugin::PluginDLL;
using switchyard_test::LogRecord;
using switchyard_test::PluginFolder;
using switchyard_test::TestHost;

// One Run's outcome as the host reads it; null_content tells a null content pointer apart from an
// empty body.
struct Reply {
  int result = 0;
  int status = 0;
  std::string header;
  std::string body;
  std::string result_text;
  bool null_content = false;
};

// The echo plug-ins' body for a request that reached `module` with `url`.
std::string Echo(const std::string& module, const std::string& url, const std::string& request,
                 const std::string& from = "peer") {
  // Rebuilds the echo plug-ins' body. length is the full request size in bytes, as the router
  // hands the whole request on to the target.
  return "module=" + module + "\nurl=" + url + "\nfrom=" + from +
         "\nlength=" + std::to_string(request.size()) + "\n";
}

// Each test gets its own folder and host. router_ exists only after LoadRouter, so Send must come
// after it.
class SwitchyardModuleTest : public ::testing::Test {
 protected:
  // Lays out the folder: the router, the browser plug-in and `test_plugins`.
  void Populate(const std::vector<std::string>& test_plugins, const std::string& route_file = "") {
    // The router and the browser plug-in are real built modules. The other libraries are echo test
    // plug-ins copied in under their own file names.
    folder_.AddBuilt("Switchyard.so");
    folder_.AddBuilt("LdxBrowser.so");
    for (const std::string& file : test_plugins) folder_.AddTestPlugin(file);
    // With no route text, no Switchyard.ini is written and the router has no routes.
    if (!route_file.empty()) folder_.WriteFile("Switchyard.ini", route_file);
  }

  // Loads the router as the host does; the router's load result.
  int32_t LoadRouter() {
    // A new loader on each call opens the router the same way the host would open any plug-in.
    router_ = std::make_unique<PluginDLL>();
    return router_->Initialize(folder_.WidePath("Switchyard.so").c_str(), &host_);
  }

  // Runs one request on a fresh router object. The url argument is "/ignored" because, as the
  // cases show, the target's url comes from the request bytes.
  Reply Send(const std::string& request, const char* from = "peer") {
    std::shared_ptr<IObject> object = router_->Create();
    EXPECT_NE(object, nullptr);
    // With no object, the failure is recorded and an empty Reply is returned.
    if (object == nullptr) return {};
    Reply reply;
    reply.result = object->Run(request.data(), static_cast<int>(request.size()), from, "/ignored");
    reply.status = object->GetStatusCode();
    const char* header = object->GetResponseHeader();
    reply.header = header != nullptr ? header : "";
    const unsigned char* content = object->GetResponseContent();
    reply.null_content = content == nullptr;
    if (content != nullptr) {
      reply.body.assign(reinterpret_cast<const char*>(content),
                        static_cast<std::size_t>(object->GetResponseContentSize()));
    }
    reply.result_text = platform::Utf16ToUtf8(object->GetResultText());
    return reply;
  }

  PluginFolder folder_;
  TestHost host_;
  std::unique_ptr<PluginDLL> router_;
};

// The test plug-ins most tests copy in; NoObject.so's CreateObject gives null.
const std::vector<std::string> kAllTestPlugins = {"LdxFinchw.so", "LdxComApi.so", "RouteEcho.so",
                                                  "NoObject.so"};
// /old routes to a working echo library and /gone to one that makes no object, so the fallback to
// the kind of client can be exercised.
const char kRoutes[] = "# test routes\n/old /new RouteEcho.so\n/gone /moved NoObject.so\n";

// The version lines show the load order: the router first, then LdxFinchw, LdxBrowser and
// LdxComApi, then the route libraries in file order.
TEST_F(SwitchyardModuleTest, RoutesByPrefixThenByKindOfClient) {
  Populate(kAllTestPlugins, kRoutes);
  ASSERT_EQ(LoadRouter(), 0) << ::testing::PrintToString(host_.Messages());
  EXPECT_EQ(host_.PluginVersions(),
            (std::vector<std::string>{"Switchyard.so Ver.1.30", "LdxFinchw.so Ver.9.9",
                                      "LdxBrowser.so Ver.1.30", "LdxComApi.so Ver.9.9",
                                      "RouteEcho.so Ver.9.9", "NoObject.so Ver.9.9"}));
  EXPECT_TRUE(host_.Errors().empty()) << ::testing::PrintToString(host_.Errors());

  struct Case {
    std::string request;
    std::string module;
    std::string url;
  };
  // A matching route rewrites the path, dropping the query and cutting an absolute URL down to its
  // path; without a route, the kind of client decides. /gone matches a route and is rewritten, but
  // its library makes no object, so the kind decides with the rewritten path: /gone/kxlo-api1
  // becomes /moved/kxlo-api1 and still reaches the API library.
  const Case cases[] = {
      {"GET /old/x?q=1 HTTP/1.1\r\nHost: h\r\n\r\n", "RouteEcho", "/new/x"},
      {"GET /oldfoo HTTP/1.1\r\n\r\n", "RouteEcho", "/newfoo"},
      {"GET http://h:8080/old/y HTTP/1.1\r\n\r\n", "RouteEcho", "/new/y"},
      {"POST /data HTTP/1.1\r\nUser-Agent: Korvex device (FINCH-W)\r\n\r\nreadings", "LdxFinchw",
       "/data"},
      {"POST /kxlo-api1/devices?x=1 HTTP/1.1\r\n\r\n{}", "LdxComApi", "/kxlo-api1/devices"},
      // The route's library gives no object: routed by kind, path rewritten.
      {"GET /gone/z HTTP/1.1\r\nUser-Agent: Korvex device (FINCH-N)\r\n\r\n", "LdxFinchw",
       "/moved/z"},
      {"GET /gone/kxlo-api1 HTTP/1.1\r\n\r\n", "LdxComApi", "/moved/kxlo-api1"},
  };
  for (const Case& c : cases) {
    const Reply reply = Send(c.request);
    EXPECT_EQ(reply.result, 0) << c.request;
    EXPECT_EQ(reply.status, 200) << c.request;
    EXPECT_EQ(reply.header, "X-Echo-Module: " + c.module + "\r\n") << c.request;
    EXPECT_EQ(reply.body, Echo(c.module, c.url, c.request)) << c.request;
    EXPECT_EQ(reply.result_text, "echo ok");
  }
}

// The router's folder is the one it was opened from, also through a link.
TEST_F(SwitchyardModuleTest, LoadsBesideTheLinkItWasOpenedBy) {
  // Both modules are links into the build output. The router must find its libraries beside the
  // link, where the test plug-ins were copied, and not beside the file the link points to.
  folder_.LinkBuilt("Switchyard.so");
  folder_.LinkBuilt("LdxBrowser.so");
  for (const std::string& file : kAllTestPlugins) folder_.AddTestPlugin(file);
  ASSERT_EQ(LoadRouter(), 0) << ::testing::PrintToString(host_.Errors());
  const std::string request = "POST / HTTP/1.1\r\nUser-Agent: Korvex device (FINCH-W)\r\n\r\n";
  // Reaching LdxFinchw shows that the test plug-ins beside the link were found.
  EXPECT_EQ(Send(request).body, Echo("LdxFinchw", "/", request));
}

TEST_F(SwitchyardModuleTest, BrowserRequestsReachTheBrowserPlugin) {
  Populate(kAllTestPlugins, kRoutes);
  ASSERT_EQ(LoadRouter(), 0);

  // A plain browser request gets the real browser page, which lists each loaded plug-in with its
  // version.
  const Reply page = Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(page.result, 0);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header, "Content-Type: text/html; charset=utf-8\r\n");
  for (const char* plugin : {"<li>Switchyard 1.30</li>", "<li>LdxBrowser 1.30</li>",
                             "<li>LdxFinchw 9.9</li>", "<li>LdxComApi 9.9</li>"}) {
    EXPECT_NE(page.body.find(plugin), std::string::npos) << plugin << " in " << page.body;
  }

  // A path with no route, and a /gone path whose library makes no object and whose request names
  // no client kind, both come back as 404 with result 0.
  for (const char* request : {"GET /other HTTP/1.1\r\n\r\n", "GET /gone/x HTTP/1.1\r\n\r\n"}) {
    const Reply missing = Send(request);
    EXPECT_EQ(missing.result, 0);
    EXPECT_EQ(missing.status, 404) << request;
    EXPECT_EQ(missing.result_text, "Not Found");
  }
}

TEST_F(SwitchyardModuleTest, NullFromReachesTheTargetAsEmpty) {
  Populate(kAllTestPlugins, kRoutes);
  ASSERT_EQ(LoadRouter(), 0);
  const std::string request = "GET /old/a HTTP/1.1\r\n\r\n";
  // A null from is handed on as an empty string, so the echo shows "from=" with nothing after it.
  EXPECT_EQ(Send(request, nullptr).body, Echo("RouteEcho", "/new/a", request, ""));
}

TEST_F(SwitchyardModuleTest, CancelReachesTheCurrentTarget) {
  Populate(kAllTestPlugins, kRoutes);
  ASSERT_EQ(LoadRouter(), 0);
  std::shared_ptr<IObject> object = router_->Create();
  object->Cancel();  // no target yet: nothing to pass it to
  const std::string request = "GET /old/x HTTP/1.1\r\n\r\n";
  ASSERT_EQ(object->Run(request.data(), static_cast<int>(request.size()), "", ""), 0);
  // Only this Cancel has a target to reach, so exactly one "cancelled" message is expected.
  object->Cancel();
  std::vector<std::string> cancelled;
  for (const std::string& message : host_.Messages()) {
    if (message.ends_with(" cancelled")) cancelled.push_back(message);
  }
  EXPECT_EQ(cancelled, std::vector<std::string>{"Info:RouteEcho cancelled"});
}

// Each Send writes three log records: the request with credentials redacted, then the reply
// header, then the reply content. The last two carry a subject of the id and the routed path, and
// a fallback to the kind of client adds that kind.
TEST_F(SwitchyardModuleTest, LogsEachRequestWithCredentialsRedacted) {
  Populate(kAllTestPlugins, kRoutes);
  ASSERT_EQ(LoadRouter(), 0);

  const std::string routed =
      "GET /old/x HTTP/1.1\r\nAuthorization: Basic c2VjcmV0\r\nCookie: s=1\r\n\r\n";
  const std::string gone = "POST /gone/y HTTP/1.1\r\nUser-Agent: Korvex device (FINCH-W)\r\n\r\n";
  Send(routed);
  const int routed_id = host_.last_id();
  Send(gone);
  const int gone_id = host_.last_id();
  // The two requests must get different ids.
  EXPECT_NE(routed_id, gone_id);

  const std::vector<LogRecord> records = host_.LogRecords();
  ASSERT_EQ(records.size(), 6u);
  const std::string routed_subject = "id=" + std::to_string(routed_id) + " ROUTING:/old/x";
  EXPECT_EQ(records[0].tag, "Switchyard-Argument");
  EXPECT_EQ(records[0].subject, "id=" + std::to_string(routed_id));
  EXPECT_EQ(records[0].data,
            "GET /old/x HTTP/1.1\r\nAuthorization: [redacted]\r\nCookie: [redacted]\r\n\r\n");
  EXPECT_EQ(records[1].tag, "Switchyard-Response-Header");
  EXPECT_EQ(records[1].subject, routed_subject);
  EXPECT_EQ(records[1].data, "X-Echo-Module: RouteEcho\r\n");
  EXPECT_EQ(records[2].tag, "Switchyard-Response-Content");
  EXPECT_EQ(records[2].subject, routed_subject);
  EXPECT_EQ(records[2].data, Echo("RouteEcho", "/new/x", routed));

  // A request without credentials is logged unchanged.
  EXPECT_EQ(records[3].data, gone);
  EXPECT_EQ(records[4].subject,
            "id=" + std::to_string(gone_id) + " ROUTING:/gone/y LDXType::FINCHW");
  EXPECT_EQ(records[5].data, Echo("LdxFinchw", "/moved/y", gone));
}

// Without LdxFinchw.so the load ends with 5002 and the loader's -4 as sub-code. LdxBrowser.so,
// LdxComApi.so and the route file are then left out, and each gets its own error line.
TEST_F(SwitchyardModuleTest, WithoutTheLoggerLibraryLoggersGet500) {
  Populate({"LdxComApi.so", "RouteEcho.so"}, kRoutes);
  EXPECT_EQ(LoadRouter(), 5002);
  // The loading stops at the first library that fails: each one left out
  // is named, with what goes unanswered without it.
  const std::vector<std::string> errors = host_.Errors();
  ASSERT_EQ(errors.size(), 6u) << ::testing::PrintToString(errors);
  EXPECT_TRUE(errors[0].starts_with("PluginDLL::Initialize -4 " + folder_.Path("LdxFinchw.so")))
      << errors[0];
  EXPECT_EQ(errors[1], "Switchyard error code=5002(-4)");
  EXPECT_EQ(errors[2],
            "Switchyard: LdxFinchw.so is not loaded: the network loggers' posts are answered "
            "with 500");
  EXPECT_EQ(errors[3],
            "Switchyard: LdxBrowser.so not loaded because LdxFinchw.so failed: the browser pages "
            "are answered with 500");
  EXPECT_EQ(errors[4],
            "Switchyard: LdxComApi.so not loaded because LdxFinchw.so failed: the client API is "
            "answered with 500");
  EXPECT_EQ(errors[5],
            "Switchyard: Switchyard.ini not read and its route libraries not loaded because "
            "LdxFinchw.so failed: requests under its prefixes go by the kind of client");

  // The router object is still made but has no target: Run gives -1 and the reply is 500 with an
  // empty header, null content and the generic result text.
  const Reply reply = Send("POST /data HTTP/1.1\r\nUser-Agent: Korvex device (FINCH-W)\r\n\r\nx");
  EXPECT_EQ(reply.result, -1);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.header, "");
  EXPECT_TRUE(reply.null_content);
  EXPECT_EQ(reply.result_text, "IObject::Run is not successful.");
  // Only the request record is written; no reply records follow when there is no target.
  const std::vector<LogRecord> records = host_.LogRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].tag, "Switchyard-Argument");
}

// Without LdxComApi.so the load ends with 5004. The libraries loaded before it keep serving, while
// API requests get -1 and /old falls back to the browser plug-in.
TEST_F(SwitchyardModuleTest, WithoutTheApiLibraryTheOthersStillServe) {
  Populate({"LdxFinchw.so", "RouteEcho.so"}, kRoutes);
  EXPECT_EQ(LoadRouter(), 5004);
  const std::vector<std::string> errors = host_.Errors();
  // Only the last three error lines are compared.
  ASSERT_GE(errors.size(), 3u) << ::testing::PrintToString(errors);
  EXPECT_EQ(std::vector<std::string>(errors.end() - 3, errors.end()),
            (std::vector<std::string>{
                "Switchyard error code=5004(-4)",
                "Switchyard: LdxComApi.so is not loaded: the client API is answered with 500",
                "Switchyard: Switchyard.ini not read and its route libraries not loaded because "
                "LdxComApi.so failed: requests under its prefixes go by the kind of client"}));

  const std::string logger = "POST /d HTTP/1.1\r\nUser-Agent: Korvex device (FINCH-W)\r\n\r\n";
  EXPECT_EQ(Send(logger).body, Echo("LdxFinchw", "/d", logger));
  EXPECT_EQ(Send("GET / HTTP/1.1\r\n\r\n").status, 200);
  EXPECT_EQ(Send("GET /kxlo-api1/x HTTP/1.1\r\n\r\n").result, -1);
  // The route file is read after the own libraries only.
  EXPECT_EQ(Send("GET /old/x HTTP/1.1\r\n\r\n").status, 404);
}

// Each case checks the last error lines and which plug-in a request to /old/x reaches. A library
// failure keeps the routes loaded before it, while a line error leaves no route library at all.
TEST_F(SwitchyardModuleTest, RouteFileErrorsKeepTheRouterServing) {
  struct Case {
    std::string route_file;
    std::vector<std::string> errors;  // the last ones
    std::string module;               // what a request to /old/x reaches
  };
  const std::string no_route_library =
      "Switchyard: no route library of Switchyard.ini is loaded: requests under its prefixes "
      "go by the kind of client";
  // A line error stops the reading before any route library is loaded: the
  // routes read so far have none and fall back to the kind of client.
  const Case cases[] = {
      {"/old /new RouteEcho.so\n/m /n Missing.so\n/p /q NoObject.so\n/r /s Missing.so\n",
       {"Switchyard error code=5040(-4)",
        "Switchyard: Missing.so is not loaded: requests under /m /r go by the kind of client",
        "Switchyard: NoObject.so not loaded because Missing.so failed: requests under /p go by "
        "the kind of client"},
       "X-Echo-Module: RouteEcho\r\n"},
      {"/old /new RouteEcho.so\n/m /n ../RouteEcho.so\n",
       {"Switchyard error code=5037", no_route_library},
       "Content-Type: text/html; charset=utf-8\r\n"},
      {"/old /new RouteEcho.so\n/m /n\n",
       {"Switchyard error code=5033", no_route_library},
       "Content-Type: text/html; charset=utf-8\r\n"},
  };
  // Each case builds its own folder and host, so load messages from different cases do not mix.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route_file);
    PluginFolder folder;
    TestHost host;
    folder.AddBuilt("Switchyard.so");
    folder.AddBuilt("LdxBrowser.so");
    for (const std::string& file : kAllTestPlugins) folder.AddTestPlugin(file);
    folder.WriteFile("Switchyard.ini", c.route_file);
    PluginDLL router;
    // Any route file error makes Initialize return nonzero, yet the router stays usable and Create
    // still makes objects.
    EXPECT_NE(router.Initialize(folder.WidePath("Switchyard.so").c_str(), &host), 0);
    const std::vector<std::string> errors = host.Errors();
    ASSERT_GE(errors.size(), c.errors.size()) << ::testing::PrintToString(errors);
    EXPECT_EQ(std::vector<std::string>(errors.end() - static_cast<std::ptrdiff_t>(c.errors.size()),
                                       errors.end()),
              c.errors);
    std::shared_ptr<IObject> object = router.Create();
    ASSERT_NE(object, nullptr);
    const std::string request = "GET /old/x HTTP/1.1\r\n\r\n";
    EXPECT_EQ(object->Run(request.data(), static_cast<int>(request.size()), "", ""), 0);
    // The reply header shows who answered: the echo header for RouteEcho, and the page's content
    // type for the browser plug-in.
    EXPECT_EQ(object->GetResponseHeader(), c.module);
  }
}

// Calls the router's exports directly, with no PluginDLL in between, to see how each one refuses
// misuse.
TEST_F(SwitchyardModuleTest, ExportsRefuseMisuseWithoutThrowing) {
  Populate(kAllTestPlugins);
  std::string error;
  std::optional<platform::DynamicLibrary> library =
      platform::DynamicLibrary::Open(folder_.Path("Switchyard.so"), &error);
  ASSERT_TRUE(library) << error;
  auto on_after_load = reinterpret_cast<KxLodestarPlugin::OnAfterLoadLibraryFunc>(
      library->Symbol(KxLodestarPlugin::kOnAfterLoadLibraryName, nullptr));
  auto on_before_free = reinterpret_cast<KxLodestarPlugin::OnBeforeFreeLibraryFunc>(
      library->Symbol(KxLodestarPlugin::kOnBeforeFreeLibraryName, nullptr));
  auto create = reinterpret_cast<KxLodestarPlugin::CreateObjectFunc>(
      library->Symbol(KxLodestarPlugin::kCreateObjectName, nullptr));
  auto destroy = reinterpret_cast<KxLodestarPlugin::DeleteObjectFunc>(
      library->Symbol(KxLodestarPlugin::kDeleteObjectName, nullptr));
  ASSERT_TRUE(on_after_load && on_before_free && create && destroy);

  // Without a host there is no object (the assertion is caught and reported).
  EXPECT_EQ(create(), nullptr);
  // Deleting a null object has no effect.
  destroy(nullptr);
  // A null host is refused with 5001. A second call after a successful one returns 5000 and is
  // logged as an error.
  EXPECT_EQ(on_after_load(nullptr), 5001);
  EXPECT_EQ(on_after_load(&host_), 0);
  EXPECT_EQ(on_after_load(&host_), 5000);
  EXPECT_EQ(host_.Errors().back(), "Switchyard error code=5000");
  IObject* object = create();
  ASSERT_NE(object, nullptr);
  // Run has not been called yet, so the object reports 500.
  EXPECT_EQ(object->GetStatusCode(), 500);
  destroy(object);
  on_before_free();
  // After OnBeforeFreeLibrary, no object is made again.
  EXPECT_EQ(create(), nullptr);
}

// The route libraries are freed first, in file order (RouteEcho, then NoObject). The router's own
// libraries follow in reverse load order (LdxComApi, then LdxFinchw). LdxBrowser.so, a built
// module, does not appear in the list.
TEST_F(SwitchyardModuleTest, UnloadsRoutesFirstThenItsOwnLibrariesInReverse) {
  Populate(kAllTestPlugins, kRoutes);
  ASSERT_EQ(LoadRouter(), 0);
  router_.reset();
  std::vector<std::string> freed;
  for (const std::string& message : host_.Messages()) {
    if (message.ends_with(" freed")) freed.push_back(message);
  }
  EXPECT_EQ(freed, (std::vector<std::string>{"Info:RouteEcho freed", "Info:NoObject freed",
                                             "Info:LdxComApi freed", "Info:LdxFinchw freed"}));
  EXPECT_TRUE(host_.Errors().empty()) << ::testing::PrintToString(host_.Errors());
}

// 8 threads each send 50 requests, each on its own router object. Every reply must carry its own
// rewritten path, and the log must hold 3 records per request: 8 × 50 × 3 = 1200.
TEST_F(SwitchyardModuleTest, ServesConcurrentRequests) {
  Populate(kAllTestPlugins, kRoutes);
  ASSERT_EQ(LoadRouter(), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) {
        const std::string path = "/old/" + std::to_string(t) + "-" + std::to_string(i);
        const std::string request = "GET " + path + " HTTP/1.1\r\n\r\n";
        std::shared_ptr<IObject> object = router_->Create();
        ASSERT_NE(object, nullptr);
        ASSERT_EQ(object->Run(request.data(), static_cast<int>(request.size()), "peer", ""), 0);
        const std::string body(reinterpret_cast<const char*>(object->GetResponseContent()),
                               static_cast<std::size_t>(object->GetResponseContentSize()));
        // substr(4) drops "/old", so a request for /old/3-7 is expected to reach the target as
        // /new/3-7.
        ASSERT_EQ(body, Echo("RouteEcho", "/new" + path.substr(4), request));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(host_.LogRecords().size(), 8u * 50u * 3u);
}

}  // namespace
