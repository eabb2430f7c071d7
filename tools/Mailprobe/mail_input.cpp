/*
 * Parses the mail tool's XML input into a MailInput or a fixed error text. A streaming libxml2
 * reader visits the root's direct children, collecting single values by element name under
 * namespace key1 and recipient addresses by the number in their key<n>c namespace. Each value is
 * then trimmed, range-checked or filtered in turn, stopping at the first unusable one. The error
 * texts hold no value from the file, at most a recipient's key number.
 */
#include "tools/Mailprobe/mail_input.h"

#include <libxml/xmlreader.h>

#include <charconv>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace mailprobe {
namespace {

// Never XML_PARSE_NOENT or XML_PARSE_DTDLOAD: entities stay unexpanded and
// no outside file is read; the namespace warnings of the relative "key1"
// names are expected and silenced.
constexpr int kReaderOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct ReaderFree {
  void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
};

std::string Text(const xmlChar* text) {
  // libxml returns null for a missing name or namespace; that gives an empty string.
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  // For example "  587\r\n" becomes "587", and a text of blanks only becomes empty.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool ParseInt(const std::string& text, int min, int max, int* out) {
  const std::string trimmed = Trim(text);
  int value = 0;
  // from_chars takes no leading blank or '+', hence the trim; any trailing character or a value
  // outside [min, max] fails and leaves *out unchanged.
  const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  if (error != std::errc() || end != trimmed.data() + trimmed.size() || value < min ||
      value > max) {
    return false;
  }
  *out = value;
  return true;
}

// A host name or address for a URL: letters, digits, '.', '-', '_', or an
// IPv6 literal in brackets; nothing that could add a user, port or path.
bool IsPlainHost(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  if (host.front() == '[') {
    return host.back() == ']' && host.size() > 2 &&
           host.find_first_not_of("0123456789abcdefABCDEF:.", 1) == host.size() - 1;
  }
  return host.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") ==
         std::string::npos;
}

// The namespace "key<n>c" of a recipient's address: n, or -1.
int RecipientKey(const std::string& ns) {
  // "key0c" yields 0; "key1" lacks the trailing 'c', so single values never count as recipients;
  // "keyc" is too short.
  if (ns.size() < 5 || ns.compare(0, 3, "key") != 0 || ns.back() != 'c') return -1;
  int n = -1;
  // substr drops the leading "key" and the trailing 'c' before the number is parsed.
  return ParseInt(ns.substr(3, ns.size() - 4), 0, 1 << 20, &n) ? n : -1;
}

}  // namespace

std::string WithoutControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are kept, so UTF-8 multibyte characters survive.
    if (u >= 0x20 && u != 0x7F) out.push_back(c);
  }
  return out;
}

bool IsPlainAddress(std::string_view address) {
  const size_t at = address.find('@');
  // Refuses an empty local part (at == 0), a missing '@', an empty domain, and a second '@'.
  if (at == 0 || at == std::string_view::npos || at + 1 >= address.size() ||
      address.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  for (char c : address) {
    const auto u = static_cast<unsigned char>(c);
    // Refuses the blank as well as the control characters; bytes above 0x7F pass.
    if (u <= 0x20 || u == 0x7F) return false;
    if (std::string_view("<>,\"'();\\[]:").find(c) != std::string_view::npos) return false;
  }
  return true;
}

InputResult ParseMailInput(std::string_view content) {
  // Without a zero byte find returns npos, and substr keeps the whole content.
  content = content.substr(0, content.find('\0'));
  std::unique_ptr<xmlTextReader, ReaderFree> reader(xmlReaderForMemory(
      content.data(), static_cast<int>(content.size()), nullptr, nullptr, kReaderOptions));
  if (!reader) return std::string("input file: cannot read");

  // Single values by element name (namespace "key1"), addresses by key.
  std::map<std::string, std::string> values;
  std::map<int, std::string> addresses;
  int rc;
  while ((rc = xmlTextReaderRead(reader.get())) == 1) {
    const int type = xmlTextReaderNodeType(reader.get());
    // A DOCTYPE refuses the whole file instead of being skipped, so no declared entity is ever
    // used.
    if (type == XML_READER_TYPE_DOCUMENT_TYPE) return std::string("input file: DOCTYPE refused");
    // Only elements at depth 1, the root's children, count; the root, deeper elements and text
    // nodes are skipped.
    if (type != XML_READER_TYPE_ELEMENT || xmlTextReaderDepth(reader.get()) != 1) continue;
    const std::string name = Text(xmlTextReaderConstLocalName(reader.get()));
    const std::string ns = Text(xmlTextReaderConstNamespaceUri(reader.get()));
    // ReadString returns the element's text content, owned by the caller and released here by
    // xmlFree.
    std::unique_ptr<xmlChar, decltype(xmlFree)> raw(xmlTextReaderReadString(reader.get()), xmlFree);
    const std::string value = Text(raw.get());
    if (name == "TO") {
      // A repeated key overwrites the earlier address; the map's ascending keys give the
      // recipients in key order.
      if (const int key = RecipientKey(ns); key >= 0) addresses[key] = value;
    } else if (ns == "key1") {
      // emplace keeps the first value when a name repeats.
      values.emplace(name, value);
    }
  }
  // The reader returns 0 at the end of the document and -1 on a parse error.
  if (rc != 0) return std::string("input file: not well-formed XML");

  auto get = [&](const char* name) {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  };
  MailInput input;
  input.smtp_host = Trim(get("SMTP"));
  // SMTP is required: an empty host fails IsPlainHost.
  if (!IsPlainHost(input.smtp_host)) return std::string("input file: SMTP server not valid");
  // Without SMTPPORTFLAG set to "1", the port stays at its default of 25.
  if (Trim(get("SMTPPORTFLAG")) == "1" &&
      !ParseInt(get("SMTPPORTNUM"), 1, 65535, &input.smtp_port)) {
    return std::string("input file: SMTP port not valid");
  }
  input.smtp_auth = Trim(get("SMTPAUTHFLAG")) == "1";
  if (input.smtp_auth) {
    // User names and passwords are taken untrimmed.
    input.smtp_user = get("USERNAME_SMTP");
    input.smtp_password = get("AUTHPW");
  }
  input.pop_before_smtp = Trim(get("POP3FLAG")) == "1";
  if (input.pop_before_smtp) {
    input.pop_host = Trim(get("POP3"));
    if (!IsPlainHost(input.pop_host)) return std::string("input file: POP3 server not valid");
    if (!ParseInt(get("POPPT"), 1, 65535, &input.pop_port)) {
      return std::string("input file: POP3 port not valid");
    }
    input.pop_user = get("USERNAME");
    input.pop_password = get("POPPW");
  }

  input.sender = Trim(get("ACCOUNT"));
  if (!IsPlainAddress(input.sender)) return std::string("input file: sender address not plain");
  input.subject = WithoutControls(get("SUBJECT"));

  int count = 0;
  // TO_KEYCOUNT must be present; with a count of 2, only keys 0 and 1 are used.
  if (!ParseInt(get("TO_KEYCOUNT"), 0, 1 << 20, &count)) {
    return std::string("input file: recipient count not valid");
  }
  for (const auto& [key, raw_address] : addresses) {
    // Keys ascend, so the first key at or past the count ends the loop.
    if (key >= count) break;
    const std::string address = Trim(raw_address);
    if (address.empty()) continue;  // the client keeps blank pieces of its list
    if (!IsPlainAddress(address)) {
      return "input file: recipient " + std::to_string(key) + " not a plain address";
    }
    input.recipients.push_back(address);
  }
  if (input.recipients.empty()) return std::string("input file: no recipient");
  return input;
}

InputResult LoadMailInput(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::string("input file: cannot open");
  std::stringstream content;
  content << file.rdbuf();
  if (file.bad()) return std::string("input file: cannot read");
  return ParseMailInput(content.str());
}

}  // namespace mailprobe
