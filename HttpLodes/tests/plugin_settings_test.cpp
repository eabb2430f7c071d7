#include "HttpLodes/plugin_settings.h"

#include <gtest/gtest.h>

#include "ldx/core/text_catalogue.h"
#include "platform/utf.h"

namespace httplodes {
namespace {

TEST(PluginSettingsTest, ValuesAsThePluginsSeeThem) {
  const std::string company = "/home/u/Documents/Korvex Corp";
  struct Case {
    std::string written;
    std::string seen;
  } cases[] = {
      {"[MyLodesDocument]\\HttpLodesSys\\Manager_Settings.dat",
       company + "/HttpLodesSys/Manager_Settings.dat"},
      {"[MyLodesDocument]", company},
      {"/abs\\dir", "/abs/dir"},
      {"%HOME%\\recs", "%HOME%/recs"},
      {"korvex", "korvex"},
      {"a\\b", "a\\b"},  // not a path: kept as written
      {"x [MyLodesDocument] y", "x " + company + " y"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpandSettingValue(c.written, company), c.seen) << c.written;
  }
}

TEST(PluginSettingsTest, ReadsKeyValueLinesExactly) {
  ldx::KeyValueLines lines = ldx::ParseKeyValueLines(
      "\xEF\xBB\xBF"
      "A=1\r\n# comment=no\r\n\r\nno equals\n B=spaced\nC=x=y\nA=2\nD=");
  PluginSettings settings(lines, "/c");
  auto value = [&settings](const char16_t* key) -> std::string {
    const char16_t* v = settings.GetValue(key);
    return v == nullptr ? "(null)" : platform::Utf16ToUtf8(v);
  };
  EXPECT_EQ(value(u"A"), "2");  // the later line holds
  EXPECT_EQ(value(u" B"), "spaced");
  EXPECT_EQ(value(u"B"), "(null)");
  EXPECT_EQ(value(u"C"), "x=y");
  EXPECT_EQ(value(u"D"), "");
  EXPECT_EQ(value(u"# comment"), "(null)");
  EXPECT_EQ(settings.GetValue(nullptr), nullptr);
}

// The lines the host names as ignored are those the parse passes over for
// want of "=", numbered as an editor numbers them.
TEST(PluginSettingsTest, NamesTheLinesWithoutKey) {
  const std::vector<IgnoredSettingLine> ignored = LinesWithoutKey(
      "\xEF\xBB\xBF"
      "Plugin-Timeout 120\r\n# comment\r\n\r\nA=1\n \nno equals");
  ASSERT_EQ(ignored.size(), 2u);
  EXPECT_EQ(ignored[0].number, 1u);
  EXPECT_EQ(ignored[0].text, "Plugin-Timeout 120");
  EXPECT_EQ(ignored[1].number, 6u);
  EXPECT_EQ(ignored[1].text, "no equals");
  EXPECT_TRUE(LinesWithoutKey("A=1\n#x\n").empty());
}

TEST(TextCatalogueTest, UnescapesTextsAndGivesEmptyForUnknownKeys) {
  ldx::TextCatalogue texts(ldx::ParseKeyValueLines("K1=a\\nb\\tc\\\\d\\x\nK2=日本\n"));
  EXPECT_EQ(platform::Utf16ToUtf8(texts.Find("K1")), "a\nb\tc\\d\\x");
  EXPECT_EQ(platform::Utf16ToUtf8(texts.Find("K2")), "日本");
  EXPECT_EQ(std::u16string(texts.Find("K3")), u"");
}

}  // namespace
}  // namespace httplodes
