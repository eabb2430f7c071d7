// Our own standard streams, moved for a while: a child that used them, in
// place of the streams it was given, would be caught in the file.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace testing_support {

// For its lifetime our standard input reads `input` (written here) and our
// output and errors go to `output`.
class OurStreamsRedirected {
 public:
  OurStreamsRedirected(const std::filesystem::path& input, const std::filesystem::path& output) {
    std::ofstream(input) << "for nobody else\n";
    const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(in, 0);
    EXPECT_GE(out, 0);
    fflush(stdout);
    fflush(stderr);
    for (int fd = 0; fd < 3; ++fd) saved_[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    close(in);
    close(out);
  }
  ~OurStreamsRedirected() {
    fflush(stdout);
    fflush(stderr);
    for (int fd = 0; fd < 3; ++fd) {
      dup2(saved_[fd], fd);
      close(saved_[fd]);
    }
  }
  OurStreamsRedirected(const OurStreamsRedirected&) = delete;
  OurStreamsRedirected& operator=(const OurStreamsRedirected&) = delete;

 private:
  int saved_[3] = {-1, -1, -1};
};

}  // namespace testing_support
