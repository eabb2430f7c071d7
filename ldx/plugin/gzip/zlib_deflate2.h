// A small driver of zlib's deflate that produces one gzip member (RFC 1952)
// and hands every compressed chunk to a sink as soon as deflate makes it.
//
// Memory stays at a 4096-byte output window plus zlib's own state, however
// much is written. Failures are kept in state() and shown by the results of
// write() and finish(); nothing is thrown. A driver belongs to one thread.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvex::zip {

class ZlibDeflate2 {
 public:
  // Values of state().
  static constexpr int32_t kNotInitialised = 0;
  static constexpr int32_t kReady = 1;
  static constexpr int32_t kDeflateFailed = 2;
  static constexpr int32_t kEndFailed = 3;
  static constexpr int32_t kSinkRefused = 4;
  static constexpr int32_t kFinished = 5;  // the member is complete; no more input

  // Starts a gzip member: default level, window bits 31, memory level 8,
  // default strategy. When zlib cannot start, the state stays
  // kNotInitialised and every write fails.
  ZlibDeflate2();
  virtual ~ZlibDeflate2();

  ZlibDeflate2(const ZlibDeflate2&) = delete;
  ZlibDeflate2& operator=(const ZlibDeflate2&) = delete;

  // Compresses `count` bytes; true when all were taken in. False when the
  // driver is not ready (not started, failed, or finished), when deflate
  // fails or when the sink refuses a chunk.
  bool write(const void* bytes, size_t count);

  // Ends the gzip member, handing the rest to the sink. True on success;
  // false when the driver was not ready or ending failed. Afterwards every
  // write() is refused.
  bool finish();

  int32_t state() const { return state_; }
  // Compressed bytes handed to the sink so far.
  int64_t total() const { return total_; }

 protected:
  // Receives every compressed chunk, at most 4096 bytes each; false refuses
  // it and stops the driver. The base accepts and drops the bytes.
  virtual bool sink(const unsigned char* bytes, size_t count);

 private:
  // Hands what deflate wrote into the window to the sink and rewinds it.
  bool handOver();

  int32_t state_ = kNotInitialised;
  z_stream zs_{};
  bool zs_live_ = false;  // deflateEnd still owed
  std::vector<unsigned char> window_;
  int64_t total_ = 0;
};

}  // namespace korvex::zip
