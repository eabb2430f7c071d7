/*
 * Decodes one gzip member piece by piece. write() routes each piece by state: header bytes collect
 * in pending_ until takeHeader can parse them; raw deflate data goes through inflateFrom, which
 * checksums and counts every decoded byte before the sink sees it; the eight trailer bytes collect
 * in pending_ again for takeTrailer to compare. Ungzip's sink appends to a vector under a size
 * limit and an optional growth check.
 */
#include "LdxComApi/apiDelegate/ungzip.h"

namespace comapi {
namespace {

constexpr size_t kFixedHeader = 10;
constexpr size_t kTrailerBytes = 8;
constexpr uint8_t kFlagHeaderCrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
constexpr uint8_t kFlagReserved = 0xE0;
constexpr size_t kWindow = 4096;

// Reads four bytes as a little-endian 32-bit value, the order of the gzip trailer: bytes 01 02 03
// 04 give 0x04030201.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

UngzipBase::~UngzipBase() {
  if (stream_open_) inflateEnd(&stream_);
}

bool UngzipBase::start() {
  // Negative window bits select raw deflate, so zlib expects no wrapper and the gzip header and
  // trailer are handled here.
  if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) return false;
  stream_open_ = true;
  crc_ = crc32(0L, Z_NULL, 0);
  state_ = kHeader;
  return true;
}

bool UngzipBase::takeHeader() {
  const std::vector<uint8_t>& p = pending_;
  if (p.size() < kFixedHeader) return false;
  if (p[0] != 0x1F || p[1] != 0x8B || p[2] != 0x08 || (p[3] & kFlagReserved) != 0) {
    state_ = kBroken;
    return false;
  }
  const uint8_t flags = p[3];
  size_t at = kFixedHeader;
  if (flags & kFlagExtra) {
    if (p.size() < at + 2) return false;
    // The extra field's length is little-endian after the fixed header: bytes 05 00 at offsets 10
    // and 11 move `at` to 17.
    at += 2 + (static_cast<size_t>(p[at]) | static_cast<size_t>(p[at + 1]) << 8);
    if (p.size() < at) return false;
  }
  for (uint8_t flag : {kFlagName, kFlagComment}) {
    if (!(flags & flag)) continue;
    while (at < p.size() && p[at] != 0) ++at;
    if (at >= p.size()) return false;
    ++at;  // the zero byte
  }
  if (flags & kFlagHeaderCrc) at += 2;
  if (p.size() < at) return false;
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
  state_ = kInflating;
  return true;
}

bool UngzipBase::inflateFrom(const uint8_t* bytes, size_t length) {
  uint8_t window[kWindow];
  stream_.next_in = const_cast<Bytef*>(bytes);
  stream_.avail_in = static_cast<uInt>(length);
  // Until a call leaves room in the window: then all input is used and all
  // output it gives is out.
  for (;;) {
    stream_.next_out = window;
    stream_.avail_out = kWindow;
    const int rc = inflate(&stream_, Z_NO_FLUSH);
    const size_t produced = kWindow - stream_.avail_out;
    if (produced > 0) {
      crc_ = crc32(crc_, window, static_cast<uInt>(produced));
      size_ += static_cast<uint32_t>(produced);
      if (!sink(window, produced)) {
        state_ = kRefused;
        return false;
      }
    }
    if (rc == Z_STREAM_END) {
      state_ = kTrailer;
      return takeTrailer(stream_.next_in, stream_.avail_in);
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      state_ = kBroken;
      return false;
    }
    // Spare output room means zlib has taken all the input it can; a full window may hide more
    // output, so the loop runs again.
    if (stream_.avail_out != 0) return true;
  }
}

bool UngzipBase::takeTrailer(const uint8_t* bytes, size_t length) {
  pending_.insert(pending_.end(), bytes, bytes + length);
  if (pending_.size() < kTrailerBytes) return true;
  // Bytes after the trailer (a second member, padding) are not ours to read.
  if (Le32(pending_.data()) != static_cast<uint32_t>(crc_) || Le32(pending_.data() + 4) != size_) {
    state_ = kBroken;
    return false;
  }
  state_ = kDone;
  return true;
}

bool UngzipBase::write(const uint8_t* bytes, size_t length) {
  if (state_ == kNotStarted && !start()) {
    state_ = kBroken;
    return false;
  }
  switch (state_) {
    case kHeader: {
      pending_.insert(pending_.end(), bytes, bytes + length);
      // An incomplete header returns true and waits for more bytes; only a bad magic, method or
      // reserved flag makes this false.
      if (!takeHeader()) return state_ != kBroken;
      std::vector<uint8_t> rest;
      // Moving the bytes out leaves pending_ empty for the trailer and keeps takeTrailer from
      // appending a vector's own bytes to itself.
      rest.swap(pending_);
      return inflateFrom(rest.data(), rest.size());
    }
    case kInflating:
      return inflateFrom(bytes, length);
    case kTrailer:
      return takeTrailer(bytes, length);
    case kDone:
      return true;
    default:
      return false;
  }
}

bool Ungzip::sink(const uint8_t* bytes, size_t length) {
  if (out_ == nullptr) return true;
  // The limit is checked before the growth callback: with 1000 bytes held, 4096 new and a limit of
  // 4000, 5096 exceeds it, tooLarge() turns true and the callback is not asked.
  if (out_->size() + length > limit_) {
    too_large_ = true;
    return false;
  }
  if (before_growth_ && !before_growth_(out_->size() + length)) return false;
  out_->insert(out_->end(), bytes, bytes + length);
  return true;
}

}  // namespace comapi
