/*
 * Writes the presentation's output with stdio and reads answers from standard input one byte at a
 * time. Status closes any open progress line and resets the progress memory. Progress either
 * redraws one bar line in place or logs each new tens step. Message, behind both Warn and Inform,
 * goes to standard error. Questions loop through Ask and ReadLine, which polls so that the abort
 * flag is seen while an answer is awaited.
 */
#include "UpdateLdDb/app/terminal_presentation.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "UpdateLdDb/app/texts.h"
#include "platform/utf.h"

namespace updldb {
namespace {

constexpr int kBarWidth = 40;
// How often a waiting question looks at the abort flag.
constexpr int kAnswerPollMs = 200;

std::string Narrow(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

}  // namespace

TerminalPresentation::TerminalPresentation(const std::atomic<bool>* abort)
    : abort_(abort),
      interactive_(isatty(STDIN_FILENO) == 1),
      progress_in_place_(isatty(STDOUT_FILENO) == 1) {}

void TerminalPresentation::EndProgressLine() {
  if (line_open_) {
    std::fputc('\n', stdout);
    std::fflush(stdout);
    line_open_ = false;
  }
}

void TerminalPresentation::Status(const std::u16string& text) {
  EndProgressLine();
  std::fprintf(stdout, "%s\n", Narrow(text).c_str());
  std::fflush(stdout);
  // The job starts at 0; a log shows the tens it passes from there.
  last_percent_ = -1;
  // With last_tens_ at 0, a log skips 0 to 9% and first prints at 10%; before any Status it is -1,
  // so 0% is printed.
  last_tens_ = 0;
}

void TerminalPresentation::Progress(int percent) {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  if (progress_in_place_) {
    if (percent == last_percent_) return;
    // Integer scaling: 37% fills 37*40/100 = 14 of the 40 cells.
    const int filled = percent * kBarWidth / 100;
    std::fprintf(stdout, "\r[%s%s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(kBarWidth - filled), '.').c_str(), percent);
    std::fflush(stdout);
    line_open_ = true;
  } else {
    // Repeats and moves within the same tens are dropped, so 47 after 41 prints nothing.
    if (percent / 10 == last_tens_) return;
    last_tens_ = percent / 10;
    std::fprintf(stdout, "%3d%%\n", percent);
    std::fflush(stdout);
  }
  last_percent_ = percent;
}

void TerminalPresentation::Message(const std::u16string& text) {
  EndProgressLine();
  std::fprintf(stderr, "[%s]\n%s\n", Narrow(texts::kDisplayName).c_str(), Narrow(text).c_str());
  std::fflush(stderr);
}

void TerminalPresentation::Warn(const std::u16string& text) { Message(text); }

void TerminalPresentation::Inform(const std::u16string& text) { Message(text); }

bool TerminalPresentation::AskYesNo(const std::u16string& text) {
  Message(text);
  std::optional<bool> answer = Ask("[y]es / [n]o", 'y', 'n');
  if (!answer) std::fputs("-> No\n", stderr);
  return answer.value_or(false);
}

bool TerminalPresentation::AskRetryCancel(const std::u16string& text) {
  Message(text);
  std::optional<bool> answer = Ask("[r]etry / [c]ancel", 'r', 'c');
  if (!answer) std::fputs("-> Cancel\n", stderr);
  return answer.value_or(false);
}

std::optional<bool> TerminalPresentation::Ask(const char* choices, char yes, char no) {
  if (!interactive_) return std::nullopt;
  for (;;) {
    std::fprintf(stderr, "%s: ", choices);
    std::fflush(stderr);
    std::optional<std::string> line = ReadLine();
    if (!line) return std::nullopt;
    std::string word;
    // Spaces are dropped and letters lowered, so " Yes" and "yes" both start with 'y'; only the
    // first letter counts.
    for (char c : *line) {
      if (!std::isspace(static_cast<unsigned char>(c)))
        word.push_back(static_cast<char>(std::tolower(c)));
    }
    // A blank line asks again, as does a first letter that is neither choice.
    if (word.empty()) continue;
    if (word[0] == yes) return true;
    if (word[0] == no) return false;
  }
}

std::optional<std::string> TerminalPresentation::ReadLine() {
  std::string line;
  for (;;) {
    if (abort_ != nullptr && abort_->load()) return std::nullopt;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    // Waits at most 200 ms, so the abort flag is looked at again while no key comes.
    int ready = poll(&input, 1, kAnswerPollMs);
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (ready <= 0) continue;
    char c = 0;
    ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;  // end of input: no answer will come
    // The newline ends the answer and is not kept; a partial line cut off by end of input is
    // dropped, since that path returns nullopt.
    if (c == '\n') return line;
    line.push_back(c);
  }
}

}  // namespace updldb
