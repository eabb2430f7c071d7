/*
 * Tests ParseMailInput and IsPlainAddress against the XML document the mail client writes. Doc
 * builds that document from a few editable fields, and Render flattens a parse result into one
 * comparable line: either the error text, or the host, port, sender, subject and recipients, plus
 * the SMTP or POP credentials when their flags are on. The table test changes one field per case
 * through the `with` lambda, so every other value stays at the working default.
 */
#include "tools/Mailprobe/mail_input.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace mailprobe {
namespace {

// An input file as the mail client writes it, with the values a test
// changes.
struct Doc {
  std::string smtp = "mail.example.org";
  std::string port = "587";
  std::string account = "lodestar@example.org";
  std::string subject = "Warning";
  std::string smtp_auth = "1";
  std::string pop_flag = "0";
  std::string popport = "110";
  std::string count = "2";
  std::string recipients =  // keys out of document order on purpose
      "  <TO xmlns=\"key1a\">1</TO>\r\n  <TO xmlns=\"key1c\">second@example.org</TO>\r\n"
      "  <TO xmlns=\"key0a\">1</TO>\r\n  <TO xmlns=\"key0c\"> first@example.org </TO>\r\n";
  // Empty by default; one case fills it to show that a DOCTYPE is refused.
  std::string doctype;

  // The passwords hold the entities &amp; and &lt;, which the expected output shows as & and <.
  // The trailing zero byte ends the document the way the client's file does, and the last check of
  // CasesOfOutsideInput shows that nothing after it is read.
  std::string Text() const {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n" + doctype +
           "<IniFile>\r\n"
           "  <POP3 xmlns=\"key1\">pop.example.org</POP3>\r\n"
           "  <POP3FLAG xmlns=\"key1\">" +
           pop_flag +
           "</POP3FLAG>\r\n"
           "  <POPPT xmlns=\"key1\">" +
           popport +
           "</POPPT>\r\n"
           "  <SMTP xmlns=\"key1\">" +
           smtp +
           "</SMTP>\r\n"
           "  <ACCOUNT xmlns=\"key1\">" +
           account +
           "</ACCOUNT>\r\n"
           "  <DISPLAY xmlns=\"key1\"></DISPLAY>\r\n"
           "  <USERNAME xmlns=\"key1\">popuser</USERNAME>\r\n"
           "  <SUBJECT xmlns=\"key1\">" +
           subject +
           "</SUBJECT>\r\n"
           "  <CONTEXT xmlns=\"key1\"></CONTEXT>\r\n"
           "  <SMTPAUTHFLAG xmlns=\"key1\">" +
           smtp_auth +
           "</SMTPAUTHFLAG>\r\n"
           "  <USERNAME_SMTP xmlns=\"key1\">ops</USERNAME_SMTP>\r\n"
           "  <SMTPPORTFLAG xmlns=\"key1\">1</SMTPPORTFLAG>\r\n"
           "  <SMTPPORTNUM xmlns=\"key1\">" +
           port +
           "</SMTPPORTNUM>\r\n"
           "  <POPPW xmlns=\"key1\">pop&amp;pw</POPPW>\r\n"
           "  <AUTHPW xmlns=\"key1\">s3cr&lt;t</AUTHPW>\r\n"
           "  <TO_KEYCOUNT xmlns=\"key1\">" +
           count + "</TO_KEYCOUNT>\r\n" + recipients +
           "  <ATTACHFILE_KEYCOUNT xmlns=\"key1\">0</ATTACHFILE_KEYCOUNT>\r\n"
           "</IniFile>\r\n" +
           std::string(1, '\0');
  }
};

// The parse as one line: the error, or the values that matter.
std::string Render(const Doc& doc) {
  const InputResult result = ParseMailInput(doc.Text());
  if (const auto* error = std::get_if<std::string>(&result)) return "error: " + *error;
  const MailInput& in = std::get<MailInput>(result);
  std::string out = in.smtp_host + ":" + std::to_string(in.smtp_port) + " from " + in.sender +
                    " subject '" + in.subject + "' to";
  for (const std::string& r : in.recipients) out += " " + r;
  // Only the credentials of the enabled login appear, so a wrong flag shows up as a missing or
  // extra pair.
  if (in.smtp_auth) out += " auth " + in.smtp_user + "/" + in.smtp_password;
  if (in.pop_before_smtp) {
    out += " pop " + in.pop_host + ":" + std::to_string(in.pop_port) + " " + in.pop_user + "/" +
           in.pop_password;
  }
  return out;
}

TEST(MailInput, ReadsTheClientsDocument) {
  Doc doc;
  EXPECT_EQ(Render(doc),
            "mail.example.org:587 from lodestar@example.org subject 'Warning' to "
            "first@example.org second@example.org auth ops/s3cr<t");
  // With SMTP login off and POP before SMTP on, the line shows the POP host, the POPPT port 1110
  // and the POP user and password instead of the SMTP pair.
  doc.smtp_auth = "0";
  doc.pop_flag = "1";
  doc.popport = "1110";
  EXPECT_EQ(Render(doc),
            "mail.example.org:587 from lodestar@example.org subject 'Warning' to "
            "first@example.org second@example.org pop pop.example.org:1110 popuser/pop&pw");
}

TEST(MailInput, CasesOfOutsideInput) {
  struct Case {
    const char* what;
    Doc doc;
    std::string want;
  };
  auto with = [](auto change) {
    Doc doc;
    change(doc);
    return doc;
  };
  const std::string ok_to = " to first@example.org second@example.org auth ops/s3cr<t";
  // Line breaks are dropped from the subject and the run goes on, while a line break, angle
  // brackets or a comma in a recipient rejects the whole input.
  const Case cases[] = {
      {"line breaks leave the subject", with([](Doc& d) { d.subject = "Sub\r\nBcc: x@evil.org"; }),
       "mail.example.org:587 from lodestar@example.org subject 'SubBcc: x@evil.org'" + ok_to},
      {"a recipient with a line break", with([](Doc& d) {
         d.recipients = "  <TO xmlns=\"key0c\">a@example.org\r\nBcc: x@evil.org</TO>\r\n";
         d.count = "1";
       }),
       "error: input file: recipient 0 not a plain address"},
      {"a recipient in angle brackets", with([](Doc& d) {
         d.recipients = "  <TO xmlns=\"key0c\">&lt;a@example.org&gt;</TO>\r\n";
         d.count = "1";
       }),
       "error: input file: recipient 0 not a plain address"},
      {"two recipients in one", with([](Doc& d) {
         d.recipients = "  <TO xmlns=\"key0c\">a@example.org,b@example.org</TO>\r\n";
         d.count = "1";
       }),
       "error: input file: recipient 0 not a plain address"},
      {"a sender with a blank", with([](Doc& d) { d.account = "me @example.org"; }),
       "error: input file: sender address not plain"},
      {"count below the keys", with([](Doc& d) { d.count = "1"; }),
       "mail.example.org:587 from lodestar@example.org subject 'Warning' to first@example.org "
       "auth ops/s3cr<t"},
      {"blank recipients only", with([](Doc& d) {
         // A recipient that trims to nothing is not an address; with no other recipient left, the
         // input is refused.
         d.recipients = "  <TO xmlns=\"key0c\"> </TO>\r\n";
         d.count = "1";
       }),
       "error: input file: no recipient"},
      {"port out of range", with([](Doc& d) { d.port = "70000"; }),
       "error: input file: SMTP port not valid"},
      {"port not a number", with([](Doc& d) { d.port = "25x"; }),
       "error: input file: SMTP port not valid"},
      {"server with a path", with([](Doc& d) { d.smtp = "evil.org/x"; }),
       "error: input file: SMTP server not valid"},
      {"server with a user", with([](Doc& d) { d.smtp = "me@evil.org"; }),
       "error: input file: SMTP server not valid"},
      {"IPv6 server", with([](Doc& d) { d.smtp = "[::1]"; }),
       "[::1]:587 from lodestar@example.org subject 'Warning'" + ok_to},
      {"a DOCTYPE", with([](Doc& d) {
         d.doctype = "<!DOCTYPE IniFile [<!ENTITY x \"evil@example.org\">]>\r\n";
       }),
       "error: input file: DOCTYPE refused"},
      {"not XML", with([](Doc& d) { d.subject = "<broken"; }),
       "error: input file: not well-formed XML"},
  };
  for (const Case& c : cases) EXPECT_EQ(Render(c.doc), c.want) << c.what;

  // Whatever follows the closing zero byte is not read.
  EXPECT_EQ(std::get<MailInput>(ParseMailInput(Doc().Text() + "<garbage")).recipients.size(), 2u);
}

TEST(MailInput, PlainAddresses) {
  for (const char* good : {"a@example.org", "first.last+tag@sub.example.org"}) {
    EXPECT_TRUE(IsPlainAddress(good)) << good;
  }
  // The cases cover an empty or missing local part or domain, two '@', a blank, brackets, a comma,
  // a trailing CR LF, quotes and the control byte 0x7f.
  for (const char* bad : {"", "a", "@example.org", "a@", "a@b@c", "a b@example.org",
                          "<a@example.org>", "a@example.org,b@example.org", "a@example.org\r\n",
                          "\"a\"@example.org", "a@example.org\x7f"}) {
    EXPECT_FALSE(IsPlainAddress(bad)) << bad;
  }
}

}  // namespace
}  // namespace mailprobe
