/*
 * Passes every character or block straight into the deflate driver and ends the gzip member on
 * sync or destruction. The sink override appends each compressed chunk to the borrowed target
 * vector.
 */
#include "ldx/plugin/gzip/gzip_streambuf.h"

namespace korvex {

gzip_streambuf::~gzip_streambuf() { finish(); }

gzip_streambuf::int_type gzip_streambuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::eof();
  const char ch = traits_type::to_char_type(c);
  return write(&ch, 1) ? c : traits_type::eof();
}

std::streamsize gzip_streambuf::xsputn(const char* s, std::streamsize count) {
  if (count <= 0) return 0;
  return write(s, static_cast<size_t>(count)) ? count : 0;
}

int gzip_streambuf::sync() {
  // Once the member has ended, a further flush reports success rather than failure; only writes
  // after it are refused.
  if (state() == kFinished) return 0;
  return finish() ? 0 : -1;
}

bool gzip_streambuf::sink(const unsigned char* bytes, size_t count) {
  // Every chunk is accepted, so the driver never enters kSinkRefused through this buffer.
  target_.insert(target_.end(), bytes, bytes + count);
  return true;
}

}  // namespace korvex
