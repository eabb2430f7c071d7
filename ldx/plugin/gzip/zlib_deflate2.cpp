/*
 * Drives deflate so that write feeds input with Z_NO_FLUSH and finish drains it with Z_FINISH.
 * After each deflate call, both hand the fixed 4096-byte window to the virtual sink through
 * handOver. handOver rewinds the window every time, so deflate always writes from its start. Any
 * failure moves state_ off kReady, after which write and finish return false at once. finish ends
 * the zlib stream itself, leaving the destructor to end only a stream that was started but not
 * finished.
 */
#include "ldx/plugin/gzip/zlib_deflate2.h"

#include <algorithm>
#include <climits>

namespace korvex::zip {
namespace {

constexpr size_t kWindowBytes = 4096;
// 15 plus 16: the added 16 makes zlib write a gzip header and trailer instead of a zlib one.
constexpr int kGzipWindowBits = 31;  // 32 KB window with the gzip wrapper
constexpr int kMemoryLevel = 8;

}  // namespace

ZlibDeflate2::ZlibDeflate2() {
  if (deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    // state_ stays kNotInitialised and zs_live_ false, so neither write nor the destructor touches
    // the stream.
    return;
  }
  zs_live_ = true;
  window_.assign(kWindowBytes, 0);
  zs_.next_out = window_.data();
  zs_.avail_out = static_cast<uInt>(window_.size());
  state_ = kReady;
}

ZlibDeflate2::~ZlibDeflate2() {
  if (zs_live_) deflateEnd(&zs_);
}

bool ZlibDeflate2::sink(const unsigned char* /*bytes*/, size_t /*count*/) { return true; }

bool ZlibDeflate2::handOver() {
  // For example, avail_out of 1000 left in the 4096-byte window means 3096 new bytes.
  const size_t produced = window_.size() - zs_.avail_out;
  if (produced > 0) {
    if (!sink(window_.data(), produced)) {
      state_ = kSinkRefused;
      return false;
    }
    total_ += static_cast<int64_t>(produced);
  }
  // The window is rewound even when nothing was produced, so deflate always sees the full 4096
  // bytes free.
  zs_.next_out = window_.data();
  zs_.avail_out = static_cast<uInt>(window_.size());
  return true;
}

bool ZlibDeflate2::write(const void* bytes, size_t count) {
  if (state_ != kReady) return false;
  const auto* in = static_cast<const unsigned char*>(bytes);
  while (count > 0) {
    // zlib counts input in 32 bits.
    const size_t piece = std::min<size_t>(count, UINT_MAX);
    zs_.next_in = const_cast<unsigned char*>(in);
    zs_.avail_in = static_cast<uInt>(piece);
    for (;;) {
      const int ret = deflate(&zs_, Z_NO_FLUSH);
      // No progress possible only means all input is in and no output waits.
      if (ret == Z_BUF_ERROR && zs_.avail_in == 0) break;
      if (ret != Z_OK) {
        state_ = kDeflateFailed;
        return false;
      }
      // This is read before handOver rewinds the window. A full window means deflate may still
      // hold output, so the loop runs again even when all input is taken.
      const bool window_full = zs_.avail_out == 0;
      if (!handOver()) return false;
      if (zs_.avail_in == 0 && !window_full) break;
    }
    in += piece;
    count -= piece;
  }
  return true;
}

bool ZlibDeflate2::finish() {
  if (state_ != kReady) return false;
  for (;;) {
    const int ret = deflate(&zs_, Z_FINISH);
    if (ret != Z_OK && ret != Z_STREAM_END) {
      state_ = kDeflateFailed;
      return false;
    }
    if (!handOver()) return false;
    // Z_FINISH may need several rounds; the loop ends only after the round that produced the
    // trailer has been handed over.
    if (ret == Z_STREAM_END) break;
  }
  // This is cleared before deflateEnd so the destructor never ends the stream a second time, even
  // when this call fails.
  zs_live_ = false;
  if (deflateEnd(&zs_) != Z_OK) {
    state_ = kEndFailed;
    return false;
  }
  state_ = kFinished;
  return true;
}

}  // namespace korvex::zip
