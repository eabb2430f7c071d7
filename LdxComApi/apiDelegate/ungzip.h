// Streaming gzip decoder for forwarded replies (RFC 1952, one member):
// bytes arrive in pieces as the remote sends them, decoded bytes go to a
// sink. The header may span pieces (it is buffered until whole); the
// trailer's CRC-32 and length are checked at the end.
//
// Not synchronised: one decoder belongs to one reply.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace comapi {

class UngzipBase {
 public:
  enum State {
    kNotStarted = 0,
    kHeader = 1,     // reading the gzip header
    kInflating = 2,  // inside the deflate data
    kBroken = 3,     // not gzip, a broken deflate stream, or a bad trailer
    kRefused = 4,    // the sink refused bytes
    kTrailer = 5,    // the deflate data ended: reading CRC-32 and length
    kDone = 6,       // the trailer matched
  };

  UngzipBase() = default;
  virtual ~UngzipBase();
  UngzipBase(const UngzipBase&) = delete;
  UngzipBase& operator=(const UngzipBase&) = delete;

  // Decodes the next piece. False once the decoder is broken or the sink
  // refused (and for every later piece).
  bool write(const uint8_t* bytes, size_t length);
  // True when the whole member was read and its trailer matched.
  bool finish() const { return state_ == kDone; }
  State state() const { return state_; }

 protected:
  // Takes decoded bytes; false refuses them and stops the decoder.
  virtual bool sink(const uint8_t* bytes, size_t length) = 0;

 private:
  bool start();
  // Consumes header bytes from `pending_`; true when the header is whole.
  bool takeHeader();
  bool inflateFrom(const uint8_t* bytes, size_t length);
  bool takeTrailer(const uint8_t* bytes, size_t length);

  State state_ = kNotStarted;
  z_stream stream_{};
  bool stream_open_ = false;
  std::vector<uint8_t> pending_;  // header or trailer bytes not yet whole
  uLong crc_ = 0;
  uint32_t size_ = 0;  // decoded bytes modulo 2^32, as the trailer keeps it
};

// Appends the decoded bytes to `out`, refusing to grow it past `limit`, or
// when `before_growth` (called with the size `out` would reach) says no.
class Ungzip : public UngzipBase {
 public:
  using Growth = std::function<bool(size_t size)>;

  Ungzip(std::vector<unsigned char>* out, size_t limit, Growth before_growth = {})
      : out_(out), limit_(limit), before_growth_(std::move(before_growth)) {}
  bool tooLarge() const { return too_large_; }

 protected:
  bool sink(const uint8_t* bytes, size_t length) override;

 private:
  std::vector<unsigned char>* out_;
  size_t limit_;
  Growth before_growth_;
  bool too_large_ = false;
};

}  // namespace comapi
