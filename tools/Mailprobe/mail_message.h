// The text of one mail as it goes over SMTP (RFC 5322 with MIME):
//
//   Date: Mon, 14 Dec 2026 18:40:00 +0900
//   From: <sender>
//   To: <first>, <second>, ...
//   Subject: <ASCII as it is, else UTF-8 encoded words "=?UTF-8?B?...?=">
//   Message-ID: <...>
//   MIME-Version: 1.0
//   Content-Type: text/plain; charset=UTF-8
//   Content-Transfer-Encoding: base64
//
//   <the body, its line ends made CR LF, in base64 lines of 76 characters>
//
// Every line ends with CR LF and no header line passes 78 characters, so the
// text needs no further care from the sender; the base64 body holds no line
// of a single dot. Stateless; thread-safe.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "tools/Mailprobe/mail_input.h"

namespace mailprobe {

// The whole mail. `date` is the sending time; `message_id` the text between
// the angle brackets of the Message-ID header.
std::string BuildMessage(const MailInput& input, std::string_view body, std::time_t date,
                         std::string_view message_id);

// `text` (UTF-8) as a header value: unchanged when it is printable ASCII,
// else as encoded words of at most 75 characters, each holding whole UTF-8
// characters, folded onto continuation lines.
std::string EncodeHeaderText(std::string_view text);

// `text` with every CR LF, lone CR and lone LF made CR LF.
std::string WithCrLf(std::string_view text);

// A new message identifier: random hex digits "@" the sender's domain.
std::string NewMessageId(std::string_view sender);

}  // namespace mailprobe
