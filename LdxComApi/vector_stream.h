// A stream over a byte vector the caller owns: what is written is appended
// to the vector at once (no put area, so the vector is complete after every
// write), and reading walks the vector from its start.
//
// Reading keeps its own position: get and peek give the byte there or
// end-of-file at the end; a read of n bytes takes them only when n remain
// (else it takes nothing and counts 0); putting a byte back steps back one
// place, and succeeds only when the byte there equals it.
//
// The vector must outlive the stream. One thread.
#pragma once

#include <istream>
#include <streambuf>
#include <vector>

namespace korvex {

class vector_streambuf : public std::streambuf {
 public:
  explicit vector_streambuf(std::vector<unsigned char>& target) : target_(target) {}

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char_type* s, std::streamsize n) override;
  int_type underflow() override;
  int_type uflow() override;
  std::streamsize xsgetn(char_type* s, std::streamsize n) override;
  int_type pbackfail(int_type c) override;
  std::streamsize showmanyc() override;

 private:
  std::vector<unsigned char>& target_;
  size_t read_at_ = 0;
};

namespace detail {
// Holds the buffer so that it is built before the stream that uses it.
struct VectorStreambufHolder {
  explicit VectorStreambufHolder(std::vector<unsigned char>& target) : buffer(target) {}
  vector_streambuf buffer;
};
}  // namespace detail

class vector_stream : private detail::VectorStreambufHolder, public std::iostream {
 public:
  explicit vector_stream(std::vector<unsigned char>& target)
      : detail::VectorStreambufHolder(target), std::iostream(&buffer) {}

  vector_stream(const vector_stream&) = delete;
  vector_stream& operator=(const vector_stream&) = delete;
};

}  // namespace korvex
