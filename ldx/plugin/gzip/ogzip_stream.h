// An output stream whose text lands gzip-compressed (one gzip member) at the
// end of a byte vector: the body of a reply that may be large.
//
// Write the text, then flush or destroy the stream: either ends the member.
// Anything written after that is refused and puts the stream in its bad
// state, as does any failure to compress. The target must outlive the
// stream. One thread.
#pragma once

#include <ostream>
#include <vector>

#include "ldx/plugin/gzip/gzip_streambuf.h"

namespace korvex {

namespace detail {
// Holds the buffer so that it is built before the stream that uses it.
struct GzipStreambufHolder {
  explicit GzipStreambufHolder(std::vector<unsigned char>& target) : buffer(target) {}
  gzip_streambuf buffer;
};
}  // namespace detail

class ogzip_stream : private detail::GzipStreambufHolder, public std::ostream {
 public:
  explicit ogzip_stream(std::vector<unsigned char>& target)
      : detail::GzipStreambufHolder(target), std::ostream(&buffer) {
    if (buffer.state() != zip::ZlibDeflate2::kReady) setstate(std::ios_base::badbit);
  }

  ogzip_stream(const ogzip_stream&) = delete;
  ogzip_stream& operator=(const ogzip_stream&) = delete;

  // The driver's state (zip::ZlibDeflate2::kReady while text is accepted).
  int32_t state() const { return buffer.state(); }
};

}  // namespace korvex
