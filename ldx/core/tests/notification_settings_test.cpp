/*
 * Tests NotificationSettings: its defaults and JSON form, the toJson/fromJson round trip,
 * equality, the numeric code fromJson raises for each bad member, what a failed read leaves
 * behind, and verify's exception text. Sample builds a fully populated model. Doc builds a valid
 * document that a case breaks with one string substitution. FromJsonCode turns the thrown
 * runtime_error text back into an int so that cases can compare codes.
 */
#include "ldx/core/notification_settings.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace ldx {
namespace {

// The code fromJson raises, or 0 when it returns.
int FromJsonCode(NotificationSettings& model, const std::string& text) {
  picojson::value v;
  const std::string err = picojson::parse(v, text);
  // The text must parse, so that any nonzero result comes from fromJson and not from malformed
  // test input.
  EXPECT_EQ(err, "") << text;
  try {
    model.fromJson(v);
    return 0;
  } catch (const std::runtime_error& e) {
    // std::stoi throws std::invalid_argument when the message is not a number, so a non-numeric
    // error escapes and fails the test.
    return std::stoi(e.what());
  }
}

NotificationSettings Sample() {
  NotificationSettings m;
  // The password holds a quote, & and <, and the sender name holds multi-byte UTF-8, so the round
  // trip covers characters that need escaping.
  m.settings = {"smtp.example.org", 587, 1, "pop.example.org", "ops", "p\"w&d<", "from@example.org",
                "Lodestar \xe6\x97\xa5"};
  NotificationSettings::Rule a;
  a.enable = true;
  a.mailTo = {"a@example.org", "b@example.org"};
  a.mailCc = {"c@example.org"};
  a.subject = "Warning";
  // The CR LF pair checks that control characters in a body survive serialization.
  a.body = "line 1\r\nline 2";
  a.battery = a.ch = a.input = true;
  // Rule b keeps enable at its default false, and its only recipient is in Bcc, so mailTo and
  // mailCc stay empty.
  NotificationSettings::Rule b;
  b.mailBcc = {"d@example.org"};
  b.comm = b.extPs = true;
  m.rules = {a, b};
  return m;
}

// A valid document, with `replace` substituted for the first `find`.
std::string Doc(const std::string& find = "", const std::string& replace = "") {
  // "recpient" is the member name that fromJson reads, and cases must spell it the same way.
  std::string doc =
      R"({"version":2,"settings":{"smtpAddr":"s","smtpPort":25,"mailAuth":0,"pop3Addr":"p",)"
      R"("user":"u","pwd":"w","mailFrom":"f","mailFromName":"n"},"rule":[)"
      R"({"enable":true,"mailTo":["t1","t2"],"mailCc":[],"mailBcc":[],"subject":"s","body":"b",)"
      R"("recpient":{"battery":true,"comm":false,"ch":true,"extPs":false,"input":true}}]})";
  if (!find.empty()) {
    const auto at = doc.find(find);
    // An absent find is reported here, and the replace that follows then throws std::out_of_range
    // on npos.
    EXPECT_NE(at, std::string::npos) << find;
    doc.replace(at, find.size(), replace);
  }
  return doc;
}

TEST(NotificationSettings, DefaultsAndJsonForm) {
  const NotificationSettings m;
  EXPECT_EQ(m.scrambleKey1, "zkpwmtrafqe");
  EXPECT_EQ(m.scrambleKey2, "vmkqrp8");
  // The members come out in alphabetical order because picojson::object is a std::map. A default
  // model has version 2 and zero port and auth.
  EXPECT_EQ(m.toJson().serialize(),
            R"({"rule":[],"settings":{"mailAuth":0,"mailFrom":"","mailFromName":"","pop3Addr":"",)"
            R"("pwd":"","smtpAddr":"","smtpPort":0,"user":""},"version":2})");
  NotificationSettings::Rule r;
  r.mailTo = {"x"};
  NotificationSettings one;
  one.rules = {r};
  // A default Rule has enable false and every recpient flag true.
  EXPECT_EQ(one.toJson().get("rule").serialize(),
            R"([{"body":"","enable":false,"mailBcc":[],"mailCc":[],"mailTo":["x"],)"
            R"("recpient":{"battery":true,"ch":true,"comm":true,"extPs":true,"input":true},)"
            R"("subject":""}])");
}

TEST(NotificationSettings, JsonRoundTripGivesAnEqualModel) {
  const NotificationSettings m = Sample();
  NotificationSettings back;
  back.fromJson(m.toJson());
  EXPECT_EQ(back, m);
  EXPECT_EQ(back.rules.size(), 2u);

  // Reading shrinks a longer rule list and keeps nothing of the old rules.
  NotificationSettings longer = Sample();
  // The three rules that resize adds, and the stale mailTo in rule 0, must all be gone after the
  // read.
  longer.rules.resize(5);
  longer.rules[0].mailTo = {"stale"};
  longer.fromJson(m.toJson());
  EXPECT_EQ(longer, m);
}

TEST(NotificationSettings, EqualityCoversKeysButNotTheHook) {
  NotificationSettings a = Sample(), b = Sample();
  // legacyHook is not compared by operator==, but scrambleKey2, the rule contents and the settings
  // strings are.
  b.legacyHook = [](int32_t, picojson::value&) {};
  EXPECT_EQ(a, b);
  b.scrambleKey2 = "other";
  EXPECT_NE(a, b);
  b = Sample();
  b.rules[1].mailBcc.push_back("e");
  EXPECT_NE(a, b);
  b = Sample();
  b.settings.mailFromName.clear();
  EXPECT_NE(a, b);
}

TEST(NotificationSettings, FromJsonCodes) {
  // Each case breaks one member. A renamed, removed or retyped member gives that member's code:
  // "versio" and "\"2\"" both give 6566, while version 3 has its own code. An integral 25.0 is
  // accepted as a port, but 25.5, a string and 2^32 are not.
  struct Case {
    std::string doc;
    int code;
  } cases[] = {
      {Doc(), 0},
      {"[]", 6565},
      {Doc("\"version\":2", "\"versio\":2"), 6566},
      {Doc("\"version\":2", "\"version\":\"2\""), 6566},
      {Doc("\"version\":2", "\"version\":3"), 6567},
      {Doc("\"settings\"", "\"setting\""), 6568},
      {Doc("\"smtpAddr\":\"s\"", "\"smtpAddr\":1"), 6570},
      {Doc("\"smtpPort\":25", "\"smtpPort\":25.0"), 0},
      {Doc("\"smtpPort\":25", "\"smtpPort\":25.5"), 6571},
      {Doc("\"smtpPort\":25", "\"smtpPort\":\"25\""), 6571},
      {Doc("\"smtpPort\":25", "\"smtpPort\":4294967296"), 6571},
      {Doc("\"mailAuth\":0", "\"mailAuth\":null"), 6572},
      {Doc("\"pop3Addr\":\"p\"", "\"pop3Addr\":[]"), 6573},
      {Doc("\"user\":\"u\"", "\"usr\":\"u\""), 6574},
      {Doc("\"pwd\":\"w\",", ""), 6575},
      {Doc("\"mailFrom\":\"f\"", "\"mailFrom\":false"), 6576},
      {Doc("\"mailFromName\":\"n\"", "\"mailFromName\":{}"), 6577},
      {Doc("\"rule\":[", "\"rule\":\"x\",\"r\":["), 6578},
      {Doc("\"rule\":[{\"enable\"", "\"rule\":[1,{\"enable\""), 6580},
      {Doc("\"enable\":true", "\"enable\":1"), 6581},
      {Doc("\"mailTo\":[\"t1\",\"t2\"]", "\"mailTo\":\"t1\""), 6582},
      {Doc("\"mailTo\":[\"t1\",\"t2\"]", "\"mailTo\":[\"t1\",2]"), 6584},
      {Doc("\"mailCc\":[]", "\"mailCc\":null"), 6585},
      {Doc("\"mailCc\":[]", "\"mailCc\":[null]"), 6587},
      {Doc("\"mailBcc\":[],", ""), 6588},
      {Doc("\"mailBcc\":[]", "\"mailBcc\":[[]]"), 6590},
      {Doc("\"subject\":\"s\"", "\"subject\":0"), 6591},
      {Doc("\"body\":\"b\"", "\"bod\":\"b\""), 6592},
      {Doc("\"recpient\"", "\"recipient\""), 6593},
      {Doc("\"recpient\":{", "\"recpient\":[],\"x\":{"), 6593},
      {Doc("\"comm\":false", "\"comm\":0"), 6594},
      {Doc("\"ch\":true,", ""), 6595},
      {Doc("\"extPs\":false", "\"extPs\":\"no\""), 6596},
      {Doc("\"input\":true", "\"inputs\":true"), 6597},
      {Doc("\"version\":2", "\"extra\":[1,2],\"version\":2"), 0},  // unknown members are ignored
      {Doc("\"rule\":[{", "\"rule\":[{\"extra\":1,"), 0},
      {Doc("\"rule\":[{\"enable\":true,\"mailTo\":[\"t1\",\"t2\"],\"mailCc\":[],\"mailBcc\":[],"
           "\"subject\":\"s\",\"body\":\"b\",\"recpient\":{\"battery\":true,\"comm\":false,"
           "\"ch\":true,\"extPs\":false,\"input\":true}}]",
           "\"rule\":[]"),
       0},
  };
  // Each case gets a fresh model, so state left by an earlier failed read cannot affect it.
  for (const auto& c : cases) {
    NotificationSettings m;
    EXPECT_EQ(FromJsonCode(m, c.doc), c.code) << c.doc;
  }
}

TEST(NotificationSettings, FailedReadKeepsWhatWasReadBeforeIt) {
  NotificationSettings m;
  // The read stops at the number 2. Members read before it stay set: smtpAddr, one rule, enable,
  // and mailTo holding only "t1". "t3" is never reached.
  ASSERT_EQ(FromJsonCode(m, Doc("\"mailTo\":[\"t1\",\"t2\"]", "\"mailTo\":[\"t1\",2,\"t3\"]")), 6584);
  EXPECT_EQ(m.settings.smtpAddr, "s");
  ASSERT_EQ(m.rules.size(), 1u);
  EXPECT_TRUE(m.rules[0].enable);
  EXPECT_EQ(m.rules[0].mailTo, std::vector<std::string>{"t1"});
}

// verify throws a std::runtime_error whose what() is the code in decimal, which is the form
// FromJsonCode parses back.
TEST(NotificationSettings, VerifyThrowsTheCodeAsText) {
  EXPECT_NO_THROW(NotificationSettings::verify(true, 6571));
  try {
    NotificationSettings::verify(false, 6571);
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "6571");
  }
}

}  // namespace
}  // namespace ldx
