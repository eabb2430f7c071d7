/*
 * Turns each report into one line and hands it to a sink. Error, Info, Notice and Report all reach
 * Write, which builds the UTC stamp, the level name, an optional sender bracket and the text with
 * its line breaks folded. It then calls the sink under mu_. Error alone may drop a line, while
 * coded plug-in errors are held back. GetText only looks keys up in the catalogue given at
 * construction.
 */
#include "HttpLodes/messenger.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "platform/utf.h"

namespace httplodes {
namespace {

const char* LevelName(Messenger::Level level) {
  switch (level) {
    case Messenger::Level::kError:
      return "ERROR";
    case Messenger::Level::kInfo:
      return "INFO";
    case Messenger::Level::kNotice:
      return "NOTICE";
  }
  return "?";
}

std::string Narrow(const char16_t* text) {
  return text != nullptr ? platform::Utf16ToUtf8(text) : std::string();
}

void AppendOneLine(std::string& line, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      // A CRLF pair becomes one separator, not two: "a\r\nb" gives "a | b", as does a lone "\r" or
      // "\n".
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      line += " | ";
    } else {
      line += c;
    }
  }
}

void WriteToStderr(std::string_view line) {
  // Loops because write may take only part of the line; each pass sends what is still left.
  while (!line.empty()) {
    ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    if (written <= 0) return;  // nowhere left to report to
    line.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

std::string LogTimeStamp() {
  time_t now = time(nullptr);
  struct tm utc;
  // gmtime_r, the reentrant form, since Write runs on any thread.
  gmtime_r(&now, &utc);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

Messenger::Messenger(const ldx::TextCatalogue* texts, Sink sink)
    : texts_(texts), sink_(sink ? std::move(sink) : Sink(WriteToStderr)) {}

void Messenger::Error(From* sender, const char16_t* text) {
  // What a plug-in says without a code (which libraries the router left
  // out) repeats nothing the host said: only the coded lines are held.
  if (hold_back_errors_.load() && text != nullptr &&
      std::u16string_view(text).find(u"error code=") != std::u16string_view::npos) {
    return;
  }
  Write(Level::kError, sender, Narrow(text));
}

void Messenger::Info(From* sender, const char16_t* text) {
  Write(Level::kInfo, sender, Narrow(text));
}

void Messenger::Notice(From* sender, const char16_t* text) {
  Write(Level::kNotice, sender, Narrow(text));
}

const char16_t* Messenger::GetText(const char* key, int /*form: same text either way*/) {
  // A null key or a missing catalogue gives the empty text rather than null; otherwise whatever
  // Find returns.
  if (key == nullptr || texts_ == nullptr) return u"";
  return texts_->Find(key);
}

void Messenger::Report(Level level, std::string_view text) { Write(level, nullptr, text); }

void Messenger::Write(Level level, From* sender, std::string_view text) {
  std::string line = LogTimeStamp();
  line += ' ';
  line += LevelName(level);
  line += ' ';
  if (sender != nullptr) {
    char serial[16];
    // Eight uppercase hex digits, zero-padded: serial 0x1A gives "0000001A".
    snprintf(serial, sizeof serial, "%08X", static_cast<unsigned>(sender->GetSerial()));
    line += "[serial=";
    line += serial;
    // The name part is left out when the device gives no name or an empty one.
    if (const char16_t* name = sender->GetDeviceName(); name != nullptr && *name != 0) {
      line += " name=";
      AppendOneLine(line, Narrow(name));
    }
    line += " from=";
    AppendOneLine(line, Narrow(sender->GetFrom()));
    line += "] ";
  }
  AppendOneLine(line, text);
  line += '\n';
  // Only the hand-off to the sink is locked; the line is built before it, outside the lock.
  std::lock_guard<std::mutex> lock(mu_);
  sink_(line);
}

}  // namespace httplodes
