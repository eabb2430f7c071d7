/*
 * Tests ReadServerSettingsRecord on files built by Record and the host:port form that
 * ParseListenOption accepts. A record holds the address at offset 0 and a little-endian 32-bit
 * port at offset 64, zero-padded to 512 bytes and then cut to the requested size.
 */
#include "ldx/core/server_settings_record.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace ldx {
namespace {

std::string Record(const std::string& address, int32_t port, size_t size = 512) {
  std::string bytes(512, '\0');
  bytes.replace(0, address.size(), address);
  // The port has 32 bits, so a value like 65536 can be stored, and the reader has to reject it.
  for (int i = 0; i < 4; ++i) bytes[64 + i] = static_cast<char>((port >> (8 * i)) & 0xFF);
  // Size 68 keeps the whole port field, while 40 cuts it off.
  bytes.resize(size);
  return bytes;
}

TEST(ServerSettingsRecordTest, ReadsAddressAndPort) {
  testing_support::TempDir dir;
  struct Case {
    std::string content;
    RecordRead result;
    std::string address;
    uint16_t port;
  } cases[] = {
      {Record("192.168.0.10", 8080), RecordRead::kRead, "192.168.0.10", 8080},
      {Record("127.0.0.1", 65535, 68), RecordRead::kRead, "127.0.0.1", 65535},
      {Record("", 80), RecordRead::kInvalid, "", 0},
      {Record("127.0.0.1", 0), RecordRead::kInvalid, "", 0},
      {Record("127.0.0.1", 65536), RecordRead::kInvalid, "", 0},
      {Record("127.0.0.1", 80, 40), RecordRead::kInvalid, "", 0},  // no port: reads as 0
  };
  for (const Case& c : cases) {
    // The temporary stream is flushed and closed at the end of this statement, before the file is
    // read.
    std::ofstream(dir.file("r.dat"), std::ios::binary | std::ios::trunc) << c.content;
    ListenEndpoint endpoint;
    std::string error;
    RecordRead result = ReadServerSettingsRecord(dir.file("r.dat"), &endpoint, &error);
    SCOPED_TRACE(c.address + ":" + std::to_string(c.port));
    EXPECT_EQ(result, c.result) << error;
    if (c.result == RecordRead::kRead) {
      EXPECT_EQ(endpoint.address, c.address);
      EXPECT_EQ(endpoint.port, c.port);
    }
  }
  ListenEndpoint endpoint;
  std::string error;
  // A file that does not exist gives kMissing, not kInvalid.
  EXPECT_EQ(ReadServerSettingsRecord(dir.file("missing.dat"), &endpoint, &error),
            RecordRead::kMissing);
}

TEST(ServerSettingsRecordTest, ListenOption) {
  ListenEndpoint endpoint;
  // Port 0 is accepted here, though a record with port 0 is invalid.
  EXPECT_TRUE(ParseListenOption("127.0.0.1:0", &endpoint));
  EXPECT_EQ(endpoint.port, 0);
  EXPECT_TRUE(ParseListenOption("0.0.0.0:8080", &endpoint));
  EXPECT_EQ(endpoint.address, "0.0.0.0");
  // The rejected forms are: no port, no address, an empty port, a port past 16 bits, and a
  // non-digit in the port.
  for (const char* bad : {"127.0.0.1", ":80", "127.0.0.1:", "127.0.0.1:65536", "1.2.3.4:8o"}) {
    EXPECT_FALSE(ParseListenOption(bad, &endpoint)) << bad;
  }
}

}  // namespace
}  // namespace ldx
