// A program that starts a child through Process, for the tests of what the
// child inherits: it ignores SIGPIPE and SIGTERM itself first, then runs
// cat on the child's own /proc status, onto our standard output. With
// "--file-mask" the child is started with one, which takes another way.
// Its exit code is the child's.
#include <signal.h>

#include <cstring>

#include "platform/process.h"

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  const bool file_mask = argc > 1 && std::strcmp(argv[1], "--file-mask") == 0;
  platform::StartOptions options;
  options.file_mask = file_mask ? 022 : -1;
  platform::Process child = platform::Process::Start("/bin/cat", {"/proc/self/status"}, options);
  child.Wait(-1);
  return child.ExitCode();
}
