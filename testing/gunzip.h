// Inflates one whole gzip member in a test and fails the test when the
// member is broken, incomplete or followed by more bytes. The test links
// zlib.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <string_view>

namespace testing_support {

// The text of the member that fills `bytes` from `offset`.
inline std::string Gunzip(std::string_view bytes, size_t offset = 0) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 16 + MAX_WBITS), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + offset));
  zs.avail_in = static_cast<uInt>(bytes.size() - offset);
  std::string out;
  char buf[8192];
  int ret;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    ret = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (ret == Z_OK);
  EXPECT_EQ(ret, Z_STREAM_END) << "gzip member incomplete or broken";
  EXPECT_EQ(zs.avail_in, 0u) << "bytes after the gzip member";
  inflateEnd(&zs);
  return out;
}

template <class Bytes>
std::string Gunzip(const Bytes& bytes, size_t offset = 0) {
  return Gunzip(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                offset);
}

}  // namespace testing_support
