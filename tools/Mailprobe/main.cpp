// Mailprobe: sends one mail over SMTP as its input file describes and logs
// the outcome for the mail client. See mailprobe_app.h.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/Mailprobe/mailprobe_app.h"

int main(int argc, char** argv) {
  try {
    return mailprobe::RunMailprobe(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Mailprobe: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "Mailprobe: unexpected error\n");
  }
  return mailprobe::kExitNotSent;
}
