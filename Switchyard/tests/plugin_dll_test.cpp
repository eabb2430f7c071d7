/*
 * Tests PluginDLL, the loader that opens one plug-in library, checks its exports, hands out its
 * objects as shared pointers and reports to a TestHost. Each test copies the echo test plug-ins
 * into a fresh PluginFolder, initializes a loader on one of them, and then checks the return code,
 * the host's error, message and plug-in version lines, and the objects the loader creates. The
 * echo plug-ins report each load, free and cancel as an Info message, so the message lists show
 * when a library was opened or let go.
 */
#include "Switchyard/plugin_dll.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Switchyard/error_codes.h"
#include "Switchyard/tests/plugin_folder.h"
#include "Switchyard/tests/test_host.h"

namespace KxLodestarPlugin {
namespace {

using switchyard_test::PluginFolder;
using switchyard_test::TestHost;

// Builds the body from the size the object reports, so zero bytes inside the reply are kept.
std::string Body(IObject& object) {
  return std::string(reinterpret_cast<const char*>(object.GetResponseContent()),
                     static_cast<std::size_t>(object.GetResponseContentSize()));
}

class PluginDLLTest : public ::testing::Test {
 protected:
  // Every test gets these four echo variants copied in; Missing.so is never added, so the test
  // that opens it sees a load failure.
  void SetUp() override {
    for (const char* file : {"RouteEcho.so", "NoObject.so", "LoadFails.so", "NoDelete.so"}) {
      folder_.AddTestPlugin(file);
    }
  }

  PluginFolder folder_;
  TestHost host_;
};

// Argument errors and a second Initialize return their own codes without writing to the host's
// error list; the second call also leaves the first library in place, since only one version line
// is recorded.
TEST_F(PluginDLLTest, RefusesBadArgumentsSilently) {
  PluginDLL loader;
  const std::u16string path = folder_.WidePath("RouteEcho.so");
  EXPECT_EQ(loader.Initialize(nullptr, &host_), kLoaderNullPath);
  EXPECT_EQ(loader.Initialize(path.c_str(), nullptr), kLoaderNullHost);
  EXPECT_FALSE(loader.IsLoaded());
  ASSERT_EQ(loader.Initialize(path.c_str(), &host_), 0);
  const std::u16string other = folder_.WidePath("NoObject.so");
  EXPECT_EQ(loader.Initialize(other.c_str(), &host_), kLoaderAlreadyLoaded);
  EXPECT_TRUE(host_.Errors().empty());
  EXPECT_EQ(host_.PluginVersions(), std::vector<std::string>{"RouteEcho.so Ver.9.9"});
}

// For a missing file and for a library without the DeleteObject export, Initialize fails, leaves
// nothing loaded, and writes one error line of the form "PluginDLL::Initialize <code> <path>" plus
// an Info line.
TEST_F(PluginDLLTest, RefusesALibraryItCannotLoadOrBindWhole) {
  struct Case {
    std::string file;
    int32_t result;
  };
  const Case cases[] = {
      {"Missing.so", kLoaderCannotLoad},
      {"NoDelete.so", kLoaderNoDeleteObject},
  };
  for (const Case& c : cases) {
    TestHost host;
    PluginDLL loader;
    const std::u16string path = folder_.WidePath(c.file);
    EXPECT_EQ(loader.Initialize(path.c_str(), &host), c.result) << c.file;
    EXPECT_FALSE(loader.IsLoaded());
    EXPECT_EQ(loader.Create(), nullptr);
    ASSERT_EQ(host.Errors().size(), 1u) << c.file;
    EXPECT_EQ(host.Errors()[0],
              "PluginDLL::Initialize " + std::to_string(c.result) + " " + folder_.Path(c.file));
    // Nothing of a refused library ran; the reason is a line of its own.
    EXPECT_TRUE(host.PluginVersions().empty());
    // Exactly two messages are written, and the second one is an Info line.
    ASSERT_EQ(host.Messages().size(), 2u);
    EXPECT_TRUE(host.Messages()[1].starts_with("Info:")) << host.Messages()[1];
  }
  // The reason names the missing symbol.
  TestHost host;
  PluginDLL loader;
  // A fresh host and loader, so index 1 is again the reason line, this time for NoDelete.so alone.
  loader.Initialize(folder_.WidePath("NoDelete.so").c_str(), &host);
  EXPECT_NE(host.Messages().at(1).find("KxLodestarPluginDeleteObject"), std::string::npos);
}

// Initialize passes back the nonzero result of the library's OnAfterLoadLibrary, yet the library
// stays loaded, its version is recorded and its objects still run.
TEST_F(PluginDLLTest, KeepsALibraryThatIsNotReady) {
  PluginDLL loader;
  EXPECT_EQ(loader.Initialize(folder_.WidePath("LoadFails.so").c_str(), &host_), 1416);
  EXPECT_EQ(host_.PluginVersions(), std::vector<std::string>{"LoadFails.so Ver.9.9"});
  std::shared_ptr<IObject> object = loader.Create();
  ASSERT_NE(object, nullptr);
  // 18 is the byte length of the request text (14 for the request line plus 4 for the two line
  // breaks), and it comes back as length=18.
  EXPECT_EQ(object->Run("GET / HTTP/1.1\r\n\r\n", 18, "me", "/u"), 0);
  EXPECT_EQ(Body(*object), "module=LoadFails\nurl=/u\nfrom=me\nlength=18\n");
}

// When CreateObject gives null, Create returns null and the live count stays at 0.
TEST_F(PluginDLLTest, NullObjectsAreNotCounted) {
  PluginDLL loader;
  ASSERT_EQ(loader.Initialize(folder_.WidePath("NoObject.so").c_str(), &host_), 0);
  EXPECT_EQ(loader.Create(), nullptr);
  EXPECT_EQ(loader.LiveObjectCount(), 0u);
}

// 8 threads each create and drop 400 objects, two per round. After the joins every object has been
// given back, so the count must be exactly 0 even though Create and release ran concurrently.
TEST_F(PluginDLLTest, CountsObjectsFromManyThreads) {
  PluginDLL loader;
  ASSERT_EQ(loader.Initialize(folder_.WidePath("RouteEcho.so").c_str(), &host_), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&loader] {
      for (int i = 0; i < 200; ++i) {
        std::shared_ptr<IObject> a = loader.Create();
        std::shared_ptr<IObject> b = loader.Create();
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(loader.LiveObjectCount(), 0u);
}

// A library stays loaded while one of its objects lives, even past its
// loader: the object still runs and is given back to its library.
TEST_F(PluginDLLTest, ObjectsOutliveTheirLoaderSafely) {
  std::shared_ptr<IObject> first;
  std::shared_ptr<IObject> second;
  {
    PluginDLL loader;
    ASSERT_EQ(loader.Initialize(folder_.WidePath("RouteEcho.so").c_str(), &host_), 0);
    first = loader.Create();
    second = loader.Create();
    EXPECT_EQ(loader.LiveObjectCount(), 2u);
  }
  // By the time the loader's destructor ran, two objects were still alive: the plug-in has already
  // reported "freed", and the loader logged the error "~PluginDLL()".
  EXPECT_EQ(host_.Messages(), (std::vector<std::string>{"Info:RouteEcho loaded",
                                                        "Info:RouteEcho freed",
                                                        "Error:~PluginDLL()"}));
  // The object still runs after its loader is gone.
  EXPECT_EQ(first->Run("x", 1, "", "/late"), 0);
  EXPECT_EQ(Body(*first), "module=RouteEcho\nurl=/late\nfrom=\nlength=1\n");
  // Releasing the objects here gives them back to their library after its loader has been
  // destroyed.
  first.reset();
  second.reset();
}

}  // namespace
}  // namespace KxLodestarPlugin
