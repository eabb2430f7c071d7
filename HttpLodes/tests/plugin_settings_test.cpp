/*
 * Checks four rules shared by the host and its plug-ins: how a setting value is expanded, how
 * key=value lines are parsed and looked up, which lines are reported as setting nothing a plug-in
 * reads, and how catalogue texts are unescaped. Each test feeds literal text in and compares
 * against exact expected strings.
 */
#include "HttpLodes/plugin_settings.h"

#include <gtest/gtest.h>

#include "ldx/core/text_catalogue.h"
#include "platform/utf.h"

namespace httplodes {
namespace {

// The [MyLodesDocument] token is replaced by the company folder wherever it stands. Backslashes
// become slashes only in values these cases treat as paths: those starting with the token, a slash
// or a %…% variable. An empty value stays empty.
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
  // A repeated key takes its later line, so A reads 2. A key keeps its leading blank, so " B" is
  // found and "B" is not. Only the first "=" splits, so C reads x=y. An empty value is "", not
  // null, and # lines or lines without "=" set nothing.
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

// The lines the host names are those whose meaning reaches no plug-in,
// numbered as an editor numbers them: a line the parse passes over for want
// of "=", and a key it keeps with blanks around it, with what to write. A
// comment is one however indented.
TEST(PluginSettingsTest, NamesTheLinesThatSetNothingAPluginReads) {
  // Of the fourteen lines, with LF and CR LF mixed, only 1, 6, 9, 10 and 11 are reported. Blank
  // lines, comments, good keys, blanks after "=" and lines with an empty key pass.
  const std::vector<SettingLineProblem> problems = SettingLineProblems(
      "\xEF\xBB\xBF"
      "Plugin-Timeout 120\r\n# comment\r\n\r\nA=1\n \nno equals\n"
      "   # indented comment\n\t# note=with equals\n"
      "Plugin-Language = ENG\r\n Plugin-Timeout=120\n\tB\t=\t two words \nC= leading blank\n"
      " =blank key\n=no key");
  const std::vector<std::pair<size_t, std::string>> expected = {
      {1, "is ignored: it has no \"=\" between key and value: Plugin-Timeout 120"},
      {6, "is ignored: it has no \"=\" between key and value: no equals"},
      {9,
       "is not read as Plugin-Language: its key \"Plugin-Language \" has blanks before \"=\": "
       "write Plugin-Language=ENG"},
      {10,
       "is not read as Plugin-Timeout: its key \" Plugin-Timeout\" has blanks before it: write "
       "Plugin-Timeout=120"},
      {11, "is not read as B: its key \"\tB\t\" has blanks around it: write B=two words "},
  };
  ASSERT_EQ(problems.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(problems[i].number, expected[i].first);
    EXPECT_EQ(problems[i].problem, expected[i].second);
  }
  // The kept text is the line without its CR LF.
  EXPECT_EQ(problems[2].text, "Plugin-Language = ENG");
  EXPECT_TRUE(SettingLineProblems("A=1\n#x\n  #y\n").empty());
}

TEST(TextCatalogueTest, UnescapesTextsAndGivesEmptyForUnknownKeys) {
  ldx::TextCatalogue texts(ldx::ParseKeyValueLines("K1=a\\nb\\tc\\\\d\\x\nK2=日本\n"));
  EXPECT_EQ(platform::Utf16ToUtf8(texts.Find("K1")), "a\nb\tc\\d\\x");
  EXPECT_EQ(platform::Utf16ToUtf8(texts.Find("K2")), "日本");
  EXPECT_EQ(std::u16string(texts.Find("K3")), u"");
}

}  // namespace
}  // namespace httplodes
