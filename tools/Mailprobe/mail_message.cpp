/*
 * Assembles one mail as RFC 5322 text with MIME headers, in the order of its headers: a date with
 * fixed English names, From and To in angle brackets, a subject cleaned and encoded by
 * EncodeHeaderText, a Message-ID from 16 random bytes, and a body made CR LF and base64-encoded in
 * 76-character lines. None of the functions keep state.
 */
#include "tools/Mailprobe/mail_message.h"

#include <sys/random.h>

#include <cstdio>

#include "platform/base64.h"

namespace mailprobe {
namespace {

constexpr size_t kBase64LineLength = 76;
// "=?UTF-8?B?" + "?=" around at most 45 bytes (60 base64 characters) keeps
// each encoded word within 75 characters.
constexpr size_t kWordBytes = 45;

bool IsPrintableAscii(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E) return false;
  }
  return true;
}

// The length of the UTF-8 character that starts with `lead` (1 for a byte
// that starts none, so broken text still moves on).
size_t CharLength(unsigned char lead) {
  // Lead bytes 0xF0–0xF7 start four bytes, 0xE0–0xEF three, 0xC0–0xDF two; continuation bytes and
  // 0xF8 and above count as one.
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::string RfcDate(std::time_t date) {
  std::tm local{};
  localtime_r(&date, &local);
  char text[64];
  // %z gives +hhmm; the names are fixed English, whatever the locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char zone[16];
  // Only the zone goes through strftime; the tables give the day and month names.
  std::strftime(zone, sizeof zone, "%z", &local);
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %s", kDays[local.tm_wday],
                local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour,
                local.tm_min, local.tm_sec, zone);
  return text;
}

}  // namespace

std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "\r\n";
      // CR LF yields one CR LF, not two: "a\rb\n" becomes "a\r\nb\r\n".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string EncodeHeaderText(std::string_view text) {
  if (IsPrintableAscii(text)) return std::string(text);
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = at;
    while (end < text.size()) {
      const size_t next = end + CharLength(static_cast<unsigned char>(text[end]));
      // Stops before a character that would take the word past 45 bytes, so words hold whole
      // characters; with 3-byte characters that is 15 per word.
      if (next - at > kWordBytes) break;
      end = next;
    }
    if (end == at) end = std::min(text.size(), at + kWordBytes);  // never stall
    // When the text ends inside a character, that character's length can run past the end; the
    // clamp keeps substr in range.
    end = std::min(end, text.size());
    // Each word after the first starts a continuation line: CR LF, then a blank.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + platform::ToBase64(text.substr(at, end - at)) + "?=";
    at = end;
  }
  return out;
}

std::string NewMessageId(std::string_view sender) {
  unsigned char random[16] = {};
  // On a short or failed getrandom the bytes are XORed with shifted copies of the current time.
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    const auto now = static_cast<unsigned long long>(std::time(nullptr));
    for (size_t i = 0; i < sizeof random; ++i) random[i] ^= static_cast<unsigned char>(now >> i);
  }
  std::string id;
  static constexpr char kHex[] = "0123456789abcdef";
  // Each byte gives two lower-case hex digits, 32 in all.
  for (unsigned char b : random) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0x0F]);
  }
  const size_t at = sender.find('@');
  id += "@";
  // A sender without '@' gets a fixed name under the .invalid domain.
  id += at == std::string_view::npos ? std::string_view("lodestar.invalid") : sender.substr(at + 1);
  return id;
}

std::string BuildMessage(const MailInput& input, std::string_view body, std::time_t date,
                         std::string_view message_id) {
  std::string out;
  out += "Date: " + RfcDate(date) + "\r\n";
  out += "From: <" + input.sender + ">\r\n";
  out += "To: ";
  for (size_t i = 0; i < input.recipients.size(); ++i) {
    // One recipient per continuation line keeps the To lines short.
    if (i > 0) out += ",\r\n ";
    out += "<" + input.recipients[i] + ">";
  }
  out += "\r\n";
  // Controls are removed again here, so no subject can break the header, whatever MailInput holds.
  out += "Subject: " + EncodeHeaderText(WithoutControls(input.subject)) + "\r\n";
  out += "Message-ID: <" + std::string(message_id) + ">\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: text/plain; charset=UTF-8\r\n";
  out += "Content-Transfer-Encoding: base64\r\n";
  out += "\r\n";
  // Base64 text has only letters, digits, '+', '/' and '=', so no body line can be a single dot.
  const std::string encoded = platform::ToBase64(WithCrLf(body));
  for (size_t at = 0; at < encoded.size(); at += kBase64LineLength) {
    out += encoded.substr(at, kBase64LineLength) + "\r\n";
  }
  return out;
}

}  // namespace mailprobe
