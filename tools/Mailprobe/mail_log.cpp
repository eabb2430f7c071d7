/*
 * Builds the mail tool's log in memory. The constructor writes the Init line, Line and Failure
 * append cleaned and capped lines, and Finish adds End and publishes the text in one step by
 * writing a temporary file and renaming it over the target path.
 */
#include "tools/Mailprobe/mail_log.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "tools/Mailprobe/mail_input.h"

namespace mailprobe {
namespace {

constexpr size_t kMaxLineBytes = 300;

}  // namespace

MailLog::MailLog(std::time_t start) {
  std::tm local{};
  localtime_r(&start, &local);
  char line[64];
  std::snprintf(line, sizeof line, "Init %04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  Line(line);
}

void MailLog::Line(std::string_view text) {
  std::string line = WithoutControls(text);
  // Controls go first, then the cut: a 500-byte reply keeps its first 300 bytes.
  if (line.size() > kMaxLineBytes) line.resize(kMaxLineBytes);
  text_ += line;
  text_ += "\r\n";
}

void MailLog::Failure(long code, std::string_view reason, std::string_view last_reply) {
  Line(std::to_string(code) + " " + std::string(reason));
  Line("RES: " + std::string(last_reply));
}

bool MailLog::Finish(const std::string& path) {
  Line("End");
  const std::string temporary = path + ".writing";
  // O_TRUNC empties a file already lying under the temporary name.
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t written = 0;
  bool ok = true;
  while (written < text_.size()) {
    const ssize_t n = write(fd, text_.data() + written, text_.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    written += static_cast<size_t>(n);
  }
  // A failing close also counts as a failed write, so an incomplete file is never renamed into
  // place.
  if (close(fd) != 0) ok = false;
  // rename replaces the target in one step, so a reader sees either the old file or the whole new
  // log; on any failure the temporary is removed and false is returned.
  if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
  (void)unlink(temporary.c_str());
  return false;
}

}  // namespace mailprobe
