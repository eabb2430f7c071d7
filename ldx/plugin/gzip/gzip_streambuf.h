// A stream buffer that compresses everything written to it into one gzip
// member appended to a byte vector.
//
// There is no put area: every character and block goes to deflate at once,
// and every compressed chunk is appended to the target at once, so no copy
// of the uncompressed text is kept. The member is complete after the first
// sync (a flush of the stream) or destruction; from then on writes are
// refused, so text written after a flush is reported as a failure instead of
// vanishing. The target must outlive the buffer. One thread.
#pragma once

#include <streambuf>
#include <vector>

#include "ldx/plugin/gzip/zlib_deflate2.h"

namespace korvex {

class gzip_streambuf : public std::streambuf, public zip::ZlibDeflate2 {
 public:
  explicit gzip_streambuf(std::vector<unsigned char>& target) : target_(target) {}
  // Ends the member unless a flush already did.
  ~gzip_streambuf() override;

 protected:
  // One character; EOF when it could not be compressed.
  int_type overflow(int_type c) override;
  // `count` when the block was compressed, else 0.
  std::streamsize xsputn(const char* s, std::streamsize count) override;
  // Ends the member: 0 on success or when already ended, -1 on failure.
  int sync() override;
  bool sink(const unsigned char* bytes, size_t count) override;

 private:
  std::vector<unsigned char>& target_;
};

}  // namespace korvex
