/*
 * Tests the route file. ParseRouteLine turns one line into a prefix, a target and a library, or
 * skips it; LoadRouteFile reads a whole file into Route entries and loads each named library
 * through a loader shared by every route that names it. Errors come as ldx::Exception with a code
 * and, for a library that fails, a sub-code holding the loader's result. The fixture gives each
 * test a fresh folder, host and route list.
 */
#include "Switchyard/route_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Switchyard/tests/plugin_folder.h"
#include "Switchyard/tests/test_host.h"
#include "ldx/core/exception.h"

namespace Switchyard {
namespace {

using switchyard_test::PluginFolder;
using switchyard_test::TestHost;

// "prefix target library", "skip", or "error <code>".
std::string Parse(const std::string& line) {
  // Parse folds all three outcomes into one string, so the table can compare them directly.
  try {
    std::optional<Route> route = ParseRouteLine(line);
    if (!route) return "skip";
    return route->prefix + " " + route->target + " " + route->library;
  } catch (const ldx::Exception& e) {
    return "error " + std::to_string(e.code);
  }
}

TEST(ParseRouteLine, AcceptsSkipsAndRefusesLines) {
  struct Case {
    const char* line;
    const char* expected;
  };
  // Fields are split on blanks and tabs, and anything after the third is ignored. A prefix or
  // target without a leading slash gets one. A blank line, or one that starts with "#" after
  // blanks, is skipped, but a "#" inside a field is kept. The library must be a bare file name,
  // with no slash, no backslash and no "..".
  const Case cases[] = {
      {"/a /b X.so", "/a /b X.so"},
      {"\t/a\t/b\tX.so\t", "/a /b X.so"},
      {"abc   new/x  Other.so rest of line", "/abc /new/x Other.so"},
      {"", "skip"},
      {" \t \t", "skip"},
      {"# comment", "skip"},
      {" \t# comment after blanks", "skip"},
      {"/a#x /b X.so", "/a#x /b X.so"},
      {"/a", "error 5031"},
      {"/a   ", "error 5031"},
      {"/a /b", "error 5033"},
      {"/a /b ../X.so", "error 5037"},
      {"/a /b lib/X.so", "error 5037"},
      {"/a /b /abs/X.so", "error 5037"},
      {"/a /b sub\\X.so", "error 5037"},
      {"/a /b ..", "error 5037"},
      // A byte-order mark is not skipped: it becomes part of the prefix.
      {"\xEF\xBB\xBF/a /b X.so", "/\xEF\xBB\xBF/a /b X.so"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.line), c.expected) << "line: " << c.line;
}

class RouteFileTest : public ::testing::Test {
 protected:
  // "ok" or "error <code>(<sub-code>)".
  std::string Load(TestHost* host) {
    try {
      // The route file and the folder the libraries load from are passed separately. routes_ is
      // filled in place, so entries read before a failure stay in it.
      LoadRouteFile(folder_.Path("Switchyard.ini"), folder_.Dir(), host, &routes_);
      return "ok";
    } catch (const ldx::Exception& e) {
      return "error " + std::to_string(e.code) + "(" + std::to_string(e.subCode) + ")";
    }
  }

  PluginFolder folder_;
  TestHost host_;
  std::vector<Route> routes_;
};

// A missing file loads as no routes. RouteFileHasLines is false for a missing file and for one
// with only comments and blanks, and true as soon as a route or a malformed line appears.
TEST_F(RouteFileTest, NoFileOrOnlyCommentsGiveNoRoutes) {
  const std::string path = folder_.Path("Switchyard.ini");
  EXPECT_EQ(Load(&host_), "ok");
  EXPECT_TRUE(routes_.empty());
  EXPECT_FALSE(RouteFileHasLines(path));
  folder_.WriteFile("Switchyard.ini", "# routes\r\n\r\n   \t\n  # none yet");
  EXPECT_EQ(Load(&host_), "ok");
  EXPECT_TRUE(routes_.empty());
  EXPECT_FALSE(RouteFileHasLines(path));
  // A route, or a line that is none, is something a failed load leaves out.
  for (const char* content : {"# r\n/a /x RouteEcho.so\n", "\n/a\r\n"}) {
    folder_.WriteFile("Switchyard.ini", content);
    EXPECT_TRUE(RouteFileHasLines(path)) << content;
  }
}

// Two routes naming the same library share one loader, so the echo plug-in reports "loaded" only
// once.
TEST_F(RouteFileTest, LoadsEachLibraryOnceAndSharesIt) {
  folder_.AddTestPlugin("RouteEcho.so");
  folder_.WriteFile("Switchyard.ini", "/a /x RouteEcho.so\r\n# c\n/b /y RouteEcho.so\n");
  ASSERT_EQ(Load(&host_), "ok");
  ASSERT_EQ(routes_.size(), 2u);
  EXPECT_EQ(routes_[0].prefix, "/a");
  EXPECT_EQ(routes_[1].target, "/y");
  ASSERT_NE(routes_[0].loader, nullptr);
  EXPECT_EQ(routes_[0].loader, routes_[1].loader);
  EXPECT_EQ(host_.Messages(), std::vector<std::string>{"Info:RouteEcho loaded"});
}

// A library that cannot be loaded raises an exception whose sub-code is the loader's result, -4
// here. The failing route and the routes after it stay in the list without a loader, while the
// earlier route keeps its loader.
TEST_F(RouteFileTest, ErrorsKeepTheRoutesReadBefore) {
  folder_.AddTestPlugin("RouteEcho.so");
  folder_.WriteFile("Switchyard.ini", "/a /x RouteEcho.so\n/b /y Missing.so\n/c /z RouteEcho.so\n");
  EXPECT_EQ(Load(&host_), "error 5040(-4)");
  ASSERT_EQ(routes_.size(), 3u);
  EXPECT_NE(routes_[0].loader, nullptr);
  EXPECT_EQ(routes_[1].loader, nullptr);
  EXPECT_EQ(routes_[2].loader, nullptr);
  ASSERT_EQ(host_.Errors().size(), 1u);
  EXPECT_TRUE(host_.Errors()[0].starts_with("PluginDLL::Initialize -4 " + folder_.Path("Missing.so")))
      << host_.Errors()[0];

  // A line error stops the reading at that line, so only the route before it is kept. The sub-code
  // is 0 because no loader was involved.
  routes_.clear();
  folder_.WriteFile("Switchyard.ini", "/a /x RouteEcho.so\n/b /y\n");
  EXPECT_EQ(Load(&host_), "error 5033(0)");
  EXPECT_EQ(routes_.size(), 1u);

  // A library whose load hook returns nonzero fails the file here, with that result as the
  // sub-code, even though PluginDLL itself keeps such a library loaded.
  folder_.WriteFile("Switchyard.ini", "/a /x LoadFails.so\n");
  folder_.AddTestPlugin("LoadFails.so");
  EXPECT_EQ(Load(&host_), "error 5040(1416)");
}

// A null host is refused before the file is read. A directory in place of the file is a read
// error, unlike a missing file, which simply gives no routes.
TEST_F(RouteFileTest, NeedsAHostAndAReadableFile) {
  folder_.WriteFile("Switchyard.ini", "/a /x RouteEcho.so\n");
  EXPECT_EQ(Load(nullptr), "error 5020(0)");

  PluginFolder other;
  std::filesystem::create_directory(other.Path("Switchyard.ini"));
  std::vector<Route> routes;
  try {
    LoadRouteFile(other.Path("Switchyard.ini"), other.Dir(), &host_, &routes);
    FAIL() << "no exception";
  } catch (const ldx::Exception& e) {
    EXPECT_EQ(e.code, 5021);
  }
}

}  // namespace
}  // namespace Switchyard
