// The mail tool's input file: an XML document whose root `IniFile` holds one
// element per value, told apart by element name and namespace ("key1" for
// single values, "key<n>a/b/c" for the n-th recipient, counted from 0). The
// file ends at its first zero byte. Example (one recipient):
//
//   <IniFile>
//     <SMTP xmlns="key1">mail.example.org</SMTP>
//     <SMTPPORTNUM xmlns="key1">587</SMTPPORTNUM>
//     <ACCOUNT xmlns="key1">lodestar@example.org</ACCOUNT>
//     <SUBJECT xmlns="key1">...</SUBJECT>
//     <SMTPAUTHFLAG xmlns="key1">1</SMTPAUTHFLAG>   USERNAME_SMTP, AUTHPW
//     <POP3FLAG xmlns="key1">0</POP3FLAG>           POP3, POPPT, USERNAME, POPPW
//     <TO_KEYCOUNT xmlns="key1">1</TO_KEYCOUNT>
//     <TO xmlns="key0c">ops@example.org</TO>
//   </IniFile>
//
// The file is outside input: it is read without network, DTD or entity
// expansion, header texts lose their control characters, and every address
// must be a plain address. Stateless; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mailprobe {

struct MailInput {
  std::string smtp_host;
  int smtp_port = 25;
  bool smtp_auth = false;  // SMTP authentication with smtp_user / smtp_password
  std::string smtp_user;
  std::string smtp_password;  // a secret: never logged

  bool pop_before_smtp = false;  // a POP3 login before the SMTP session
  std::string pop_host;
  int pop_port = 110;
  std::string pop_user;
  std::string pop_password;  // a secret: never logged

  std::string sender;                   // plain address
  std::string subject;                  // UTF-8, control characters removed
  std::vector<std::string> recipients;  // plain addresses, in key order
};

// The input, or why it cannot be used (a text without secrets or control
// characters, for the log).
using InputResult = std::variant<MailInput, std::string>;

// Reads the document in `content` up to its first zero byte.
InputResult ParseMailInput(std::string_view content);

// Reads the file at `path` and parses it.
InputResult LoadMailInput(const std::string& path);

// `text` without CR, LF and the other control characters (below 0x20, and
// 0x7F).
std::string WithoutControls(std::string_view text);

// True for an address that can stand alone in a header and an SMTP command:
// not empty, one '@' with text on both sides, and no blank, angle bracket,
// comma, quote, parenthesis, semicolon, backslash or control character.
bool IsPlainAddress(std::string_view address);

}  // namespace mailprobe
