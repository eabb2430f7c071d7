// A stand-in for the mail tool in tests. Called as the real one is:
//   fake_mailprobe <input> <body> <log> "" 0
// It records its arguments and working folder in "<log>.args" (one per line)
// and, steered by the first line of the body file, writes a log:
//   "ok"     a sent mail after SMTP authentication
//   "refused" a mail the server refused
//   "hang"   only the first line, then sleeps (the test ends it)
// "chatty <scenario>" first notes what its standard input is in
// "<log>.stdin", writes a line to its standard output and one to its
// standard error, and then does as <scenario> says; "chatty nolog" says it
// cannot write the log and ends without one, "chatty flood" first writes a
// megabyte of progress lines to its standard output and is then refused.
// The log is written under a temporary name and renamed into place, as the
// client must never see a half-written "End".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string log = argv[3];
  {
    std::ofstream args(log + ".args", std::ios::binary);
    args << argc - 1 << "\n";
    for (int i = 1; i < argc; ++i) args << argv[i] << "\n";
    char cwd[4096];
    args << (getcwd(cwd, sizeof(cwd)) ? cwd : "?") << "\n";
  }
  std::string scenario;
  std::getline(std::ifstream(argv[2]), scenario);
  if (scenario.rfind("chatty ", 0) == 0) {
    scenario.erase(0, 7);
    char input[4096];
    const ssize_t n = readlink("/proc/self/fd/0", input, sizeof(input));
    std::ofstream(log + ".stdin", std::ios::binary)
        << std::string(input, n > 0 ? static_cast<size_t>(n) : 0);
    // Unbuffered, so the lines come out in this order.
    dprintf(STDOUT_FILENO, "Mailprobe: connecting to 127.0.0.1\n");
    if (scenario == "flood") {
      for (int i = 0; i < 16384; ++i) dprintf(STDOUT_FILENO, "Mailprobe: progress %042d\n", i);
      scenario = "refused";
    }
    if (scenario == "nolog") {
      dprintf(STDERR_FILENO, "Mailprobe: cannot write the log file %s\n", log.c_str());
      return 1;
    }
    dprintf(STDERR_FILENO, "Mailprobe: the server answered %s\n",
            scenario == "refused" ? "550 mailbox unavailable" : "250 queued");
  }

  std::string text = "Init 2025/03/04 05:06:07\r\n";
  if (scenario == "hang") {
    std::ofstream(log, std::ios::binary) << text;
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  if (scenario == "refused") {
    text += "SMTP auth OK\r\n550 mailbox unavailable\r\nRES: 550 mailbox unavailable\r\nEnd\r\n";
  } else {
    text += "SMTP auth OK\r\nAddr ops@example.org\r\nSend OK\r\nRES: 250 2.0.0 queued\r\nEnd\r\n";
  }
  const std::string tmp = log + ".part";
  std::ofstream(tmp, std::ios::binary) << text;
  return std::rename(tmp.c_str(), log.c_str()) == 0 ? 0 : 1;
}
