/*
 * Tests how the message is built: line-end normalisation, header encoding, the whole message and
 * message ids. Lines splits the output on CR LF and fails the test if a trailing piece has none.
 * Decode and DecodeWords undo base64 and UTF-8 encoded words, so the tests compare the decoded
 * text rather than the encoded bytes.
 */
#include "tools/Mailprobe/mail_message.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/base64.h"

namespace mailprobe {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    EXPECT_NE(end, std::string::npos) << "a line without CR LF at " << at;
    if (end == std::string::npos) break;
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

std::string Decode(const std::string& base64) {
  auto bytes = platform::DecodeBase64(base64);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<not base64>";
}

// Joins the payloads of "=?UTF-8?B?...?=" words back into the text.
std::string DecodeWords(const std::string& value) {
  std::string out;
  // Each payload starts 10 characters after the "=?UTF-8?B?" opener and runs up to the next "?=".
  for (size_t at = 0; (at = value.find("=?UTF-8?B?", at)) != std::string::npos;) {
    const size_t end = value.find("?=", at + 10);
    out += Decode(value.substr(at + 10, end - at - 10));
    at = end + 2;
  }
  return out;
}

TEST(MailMessage, LineEndsBecomeCrLf) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\nb", "a\r\nb"},           {"a\r\nb", "a\r\nb"},
      {"a\rb", "a\r\nb"},           {"a\n\nb\r", "a\r\n\r\nb\r\n"},
      {"\r\n\n\r", "\r\n\r\n\r\n"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WithCrLf(c.in), c.out) << c.in;
}

TEST(MailMessage, SubjectsOutsideAsciiBecomeEncodedWordsOfWholeCharacters) {
  EXPECT_EQ(EncodeHeaderText("Warning: ch 1 high"), "Warning: ch 1 high");
  for (const std::string& subject :
       {std::string("警報: 温度上限を超えました"),
        std::string(40, 'x') + "é" + std::string(40, 'y'),
        std::string("温度") + std::string(100, 'z') + "湿度が下限を下回りました"}) {
    const std::string encoded = EncodeHeaderText(subject);
    EXPECT_EQ(DecodeWords(encoded), subject);
    // The appended CR LF lets Lines return the last folded line as well.
    for (const std::string& line : Lines(encoded + "\r\n")) {
      EXPECT_LE(line.size(), 76u) << line;  // a folding blank and a word of 75
      // Each word holds whole characters: it decodes to valid UTF-8 alone.
      const std::string word = DecodeWords(line);
      ASSERT_FALSE(word.empty());
      // A first byte whose top two bits are 10 (masked with 0xC0 it gives 0x80) would be a UTF-8
      // continuation byte, meaning the word was cut inside a character.
      EXPECT_NE(static_cast<unsigned char>(word[0]) & 0xC0, 0x80) << "starts inside a character";
    }
  }
}

TEST(MailMessage, WholeMessage) {
  MailInput input;
  input.sender = "lodestar@example.org";
  input.recipients = {"a@example.org", "b@example.org"};
  input.subject = "温度警報";
  const std::string body = "line 1\n.\nline 3\r\n";
  // A time of 0 is the epoch; depending on the local zone offset it prints as a date in 1969 or
  // 1970, and the regex allows both.
  const std::string message = BuildMessage(input, body, 0, "id1@example.org");
  const std::vector<std::string> lines = Lines(message);
  ASSERT_GE(lines.size(), 10u);
  EXPECT_TRUE(std::regex_match(lines[0],
                               std::regex("Date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} (1969|1970) "
                                          "[0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}")))
      << lines[0];
  EXPECT_EQ(lines[1], "From: <lodestar@example.org>");
  // Two recipients fold the To header: the first line ends with a comma and the next starts with a
  // blank.
  EXPECT_EQ(lines[2], "To: <a@example.org>,");
  EXPECT_EQ(lines[3], " <b@example.org>");
  EXPECT_TRUE(lines[4].starts_with("Subject: =?UTF-8?B?")) << lines[4];
  EXPECT_EQ(DecodeWords(lines[4]), "温度警報");
  EXPECT_EQ(lines[5], "Message-ID: <id1@example.org>");
  EXPECT_EQ(lines[6], "MIME-Version: 1.0");
  EXPECT_EQ(lines[7], "Content-Type: text/plain; charset=UTF-8");
  EXPECT_EQ(lines[8], "Content-Transfer-Encoding: base64");
  EXPECT_EQ(lines[9], "");
  std::string encoded;
  for (size_t i = 10; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 76u);
    encoded += lines[i];
  }
  // The body is base64, so the "." line needs no dot-stuffing; it decodes back with every line end
  // turned into CR LF.
  EXPECT_EQ(Decode(encoded), "line 1\r\n.\r\nline 3\r\n");
}

TEST(MailMessage, MessageIdsAreNewEachTimeAndUseTheSendersDomain) {
  const std::string first = NewMessageId("me@example.org");
  EXPECT_TRUE(first.ends_with("@example.org")) << first;
  // The id has 32 characters before the sender's "@domain".
  EXPECT_EQ(first.size(), 32u + std::string("@example.org").size());
  EXPECT_NE(NewMessageId("me@example.org"), first);
}

}  // namespace
}  // namespace mailprobe
