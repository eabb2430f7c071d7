/*
 * Tests korvex::XmlHelper::parse by rendering the resulting XmlElement tree as one line and
 * comparing it with an expected string. The cases pin how text, attributes, prefixes and dropped
 * nodes come out, which code a broken document gives and what partial tree it leaves, how missing
 * or empty input is handled, and that documents declaring a DOCTYPE yield code 0 with an empty
 * tree.
 */
#include "ldx/plugin/xml/xml_helper.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ldx/plugin/xml/error_codes.h"
#include "testing/temp_dir.h"

namespace {

using korvex::XmlElement;
using korvex::XmlHelper;

int Parse(const std::string& doc, XmlElement& root) {
  // The size is narrowed to int because parse takes an int byte count; every test document is far
  // below that range.
  return XmlHelper::parse(doc.data(), static_cast<int>(doc.size()), root);
}

// Renders a tree as name[attr=value,...](text){children} for one-line checks.
std::string Render(const XmlElement& e) {
  auto narrow = [](const std::u16string& s) {
    std::string out;
    // Characters outside ASCII become ?, so non-ASCII content cannot be checked through Render.
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
  };
  std::string out = narrow(e.name);
  if (!e.attributes.empty()) {
    out += "[";
    bool first = true;
    // attributes is a std::map, so they render sorted by name, not in document order: k=v then j=w
    // is shown as j=w,k=v.
    for (const auto& [name, value] : e.attributes) {
      if (!first) out += ',';
      out += narrow(name);
      out += '=';
      out += narrow(value);
      first = false;
    }
    out += "]";
  }
  if (!e.text.empty()) {
    out += '(';
    out += narrow(e.text);
    out += ')';
  }
  if (!e.children.empty()) {
    out += "{";
    for (const auto& child : e.children) {
      out += Render(*child);
      out += ';';
    }
    out += "}";
  }
  return out;
}

TEST(XmlHelper, BuildsTheTree) {
  struct Case {
    const char* name;
    std::string doc;
    std::string tree;
  };
  // Each text node replaces the element's text, so one<!-- c -->two keeps only two; whitespace
  // between children is cleared when an element with children closes, while a whitespace-only leaf
  // keeps it. Namespace declarations stay as attributes named by prefix, and of p:x and q:x the
  // later value, 2, wins because both map to x.
  const Case cases[] = {
      {"leaf text", "<a>12</a>", "a(12)"},
      {"declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>x</a>", "a(x)"},
      {"whitespace between children", "<r>\n  <a>1</a>\n  <b>2</b>\n</r>", "r{a(1);b(2);}"},
      {"whitespace-only leaf", "<r><a> </a></r>", "r{a( );}"},
      {"comment splits text", "<a>one<!-- c -->two</a>", "a(two)"},
      {"self-closing", "<r><e k=\"v\" j=\"w\"/><f>t</f></r>", "r{e[j=w,k=v];f(t);}"},
      {"cdata gives no text", "<a><![CDATA[raw]]></a>", "a"},
      {"entities of XML itself", "<a v=\"&lt;&amp;\">&#x41;&gt;</a>", "a[v=<&](A>)"},
      {"prefixes dropped", "<k:r xmlns:k=\"urn:k\"><k:a k:x=\"1\">v</k:a></k:r>",
       "r[k=urn:k]{a[x=1](v);}"},
      {"processing instruction", "<a><?pi data?>t</a>", "a(t)"},
      {"deep", "<a><b><c><d>4</d></c></b><e/></a>", "a{b{c{d(4);};};e;}"},
      {"same local name twice", "<r xmlns:p=\"u1\" xmlns:q=\"u2\" p:x=\"1\" q:x=\"2\"/>",
       "r[p=u1,q=u2,x=2]"},
  };
  for (const Case& c : cases) {
    XmlElement root;
    EXPECT_EQ(Parse(c.doc, root), 0) << c.name;
    EXPECT_EQ(Render(root), c.tree) << c.name;
    EXPECT_EQ(root.parent, nullptr) << c.name;
  }
}

TEST(XmlHelper, ChildLookups) {
  XmlElement root;
  ASSERT_EQ(Parse("<r><ch>1</ch><x/><ch>2</ch><Ch>3</Ch></r>", root), 0);
  const XmlElement* first = root.getChild(u"ch");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text, u"1");
  EXPECT_EQ(first->parent, &root);
  const auto all = root.getChildren(u"ch");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]->text, u"2");
  // Lookups compare names exactly, so CH matches neither ch nor Ch.
  EXPECT_EQ(root.getChild(u"CH"), nullptr);
  EXPECT_TRUE(root.getChildren(u"none").empty());
}

TEST(XmlHelper, Failures) {
  struct Case {
    const char* name;
    std::string doc;
    int code;
    std::string tree;  // what was read before the failure
  };
  // A break inside an element gives kUnclosedElements and keeps the elements opened so far; input
  // rejected before any element gives 0 and an empty tree.
  const Case cases[] = {
      {"truncated", "<r><a>1</a><b>", korvex::xml_error::kUnclosedElements, "r{a(1);b;}"},
      {"broken inside element", "<r><a>1</a><b></c></r>", korvex::xml_error::kUnclosedElements,
       "r{a(1);b;}"},
      {"undeclared entity", "<r>&nope;</r>", korvex::xml_error::kUnclosedElements, "r"},
      {"not xml at all", "hello", 0, ""},
      {"garbage before root", "\x01<r/>", 0, ""},
  };
  for (const Case& c : cases) {
    XmlElement root;
    EXPECT_EQ(Parse(c.doc, root), c.code) << c.name;
    EXPECT_EQ(Render(root), c.tree) << c.name;
  }
}

TEST(XmlHelper, LongDocumentBreakingOffKeepsWhatWasRead) {
  std::string doc = "<r>";
  for (int i = 0; i < 500; ++i) doc += "<v>" + std::to_string(i) + "</v>";
  XmlElement whole;
  ASSERT_EQ(Parse(doc + "</r>", whole), 0);
  ASSERT_EQ(whole.getChildren(u"v").size(), 500u);
  EXPECT_EQ(whole.getChildren(u"v")[499]->text, u"499");

  XmlElement broken;
  // The mismatched end tag follows 500 complete children; the test requires only that more than
  // 100 of them survive, in order.
  EXPECT_EQ(Parse(doc + "<v>x</w></r>", broken), korvex::xml_error::kUnclosedElements);
  EXPECT_EQ(broken.name, u"r");
  EXPECT_GT(broken.children.size(), 100u);
  EXPECT_EQ(broken.children[100]->text, u"100");
}

TEST(XmlHelper, NoDataAndEmptyData) {
  XmlElement root;
  root.name = u"old";
  // parse clears root before checking its input, so even a rejected call removes the old name.
  EXPECT_EQ(XmlHelper::parse(nullptr, 5, root), korvex::xml_error::kNoData);
  EXPECT_EQ(root.name, u"");
  EXPECT_EQ(XmlHelper::parse("x", -1, root), korvex::xml_error::kNoData);
  // A size of 0 returns 0 without reading the bytes, leaving an empty root.
  EXPECT_EQ(XmlHelper::parse("<a/>", 0, root), 0);
  EXPECT_EQ(Render(root), "");
}

TEST(XmlHelper, ParsingAgainReplacesTheTree) {
  XmlElement root;
  ASSERT_EQ(Parse("<r><a>1</a></r>", root), 0);
  ASSERT_EQ(Parse("<s b=\"2\"/>", root), 0);
  EXPECT_EQ(Render(root), "s[b=2]");
}

TEST(XmlHelper, ReadsADeclaredNationalEncoding) {
  // "温度" in Shift_JIS.
  const std::string doc = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a>\x89\xB7\x93\x78</a>";
  XmlElement root;
  ASSERT_EQ(Parse(doc, root), 0);
  EXPECT_EQ(root.text, u"温度");
}

TEST(XmlHelper, RefusesDoctypeAndEntities) {
  testing_support::TempDir dir;
  const std::string secret_path = dir.file("secret.txt");
  std::ofstream(secret_path) << "TOP-SECRET";
  const std::string external = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" +
                               secret_path + "\">]>\n<r>&x;</r>";
  const std::string internal = "<!DOCTYPE r [<!ENTITY x \"expanded\">]><r a=\"&x;\">&x;</r>";
  // Ten entities, each after the first made of ten references to the previous one, so l9 would
  // expand to 10^9 copies of l0.
  std::string laughs = "<!DOCTYPE r [<!ENTITY l0 \"lol\">";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><r>&l9;</r>";
  const std::string external_dtd = "<!DOCTYPE r SYSTEM \"http://127.0.0.1:1/x.dtd\"><r>t</r>";

  const std::string* docs[] = {&external, &internal, &laughs, &external_dtd};
  for (const std::string* doc : docs) {
    XmlElement root;
    // Each document declares a DOCTYPE and is expected to give 0 with an empty tree, so no entity
    // text or file content reaches it.
    EXPECT_EQ(Parse(*doc, root), 0) << *doc;
    EXPECT_EQ(Render(root), "") << *doc;
  }
}

}  // namespace
