/*
 * Writes the core's messages and operator lines to stderr, each with a prefix (the program name,
 * or the caption), and flushes after every line so it shows at once.
 */
#include "HttpLodesMng/core/manager_events.h"

#include <cstdio>

namespace lodesmng {

std::string CannotStart(const std::string& path, const std::system_error& error) {
  // Only the error code's message is used, not the text from what().
  return "cannot start " + path + ": " + error.code().message();
}

void ManagerEvents::Explain(const std::string& line) {
  std::fprintf(stderr, "HttpLodesMng: %s\n", line.c_str());
  std::fflush(stderr);
}

void StderrEvents::ShowMessage(int id, const std::string& text) {
  std::fprintf(stderr, "[%s] %d: %s\n", caption_.c_str(), id, text.c_str());
  std::fflush(stderr);
}

void StderrEvents::Activated() {
  std::fprintf(stderr, "[%s] activated by a second start\n", caption_.c_str());
  std::fflush(stderr);
}

}  // namespace lodesmng
