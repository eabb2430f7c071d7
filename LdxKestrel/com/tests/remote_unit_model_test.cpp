/*
 * Checks that ModelCodeFromSerialAndType turns a serial and a sub-type byte into a model code, and
 * that ChannelCountFromModelCode gives that code's channel count or throws. Each table row holds a
 * serial built by Serial, a sub-type, the expected code and the expected channel text.
 */
#include "LdxKestrel/com/remote_unit_model.h"

#include <gtest/gtest.h>

#include <string>

#include "ldx/core/exception.h"

namespace {

// A serial carrying `model_bits` in bits 17-23, and bit 16 when asked.
uint32_t Serial(uint32_t model_bits, bool bit16 = false) {
  // For example, Serial(97) is 0x61 << 17 | 0x1234 = 0xC21234, and 0xC31234 once bit 16 is set.
  return (model_bits << 17) | (bit16 ? 0x10000u : 0u) | 0x1234u;
}

std::string Channels(int model_code) {
  try {
    // The rows expect 507999 back as the exception's code whenever a model code has no channel
    // count.
    return std::to_string(ChannelCountFromModelCode(507999, model_code));
  } catch (const ldx::Exception& e) {
    return "error " + std::to_string(e.code) + "," + std::to_string(e.subCode);
  }
}

TEST(RemoteUnitModel, SubTypeRefinesThreeFamilies) {
  struct Case {
    uint32_t serial;
    uint8_t sub_type;
    int model_code;
    const char* channels;
  } cases[] = {
      {Serial(97), 163, 267, "1"},
      {Serial(97), 165, 269, "2"},
      {Serial(97), 166, 97, "error 507999,0"},
      {Serial(97), 0, 97, "error 507999,0"},
      {Serial(97, true), 166, 275, "1"},
      {Serial(97, true), 161, 270, "1"},
      {Serial(97, true), 160, 258, "error 507999,0"},
      {Serial(21), 177, 260, "error 507999,0"},
      {Serial(21), 181, 264, "error 507999,0"},
      {Serial(21), 182, 21, "error 507999,0"},
      {Serial(96), 163, 96, "6"},
      {Serial(63, true), 0, 276, "0"},
      {Serial(63), 0, 63, "0"},
      {Serial(99, true), 161, 259, "2"},
      {Serial(98), 0, 98, "3"},
      {Serial(64), 177, 64, "1"},
  };
  for (const auto& c : cases) {
    const int code = ModelCodeFromSerialAndType(c.serial, c.sub_type);
    EXPECT_EQ(code, c.model_code) << std::hex << c.serial << std::dec << " " << int(c.sub_type);
    EXPECT_EQ(Channels(code), c.channels) << code;
  }
}

}  // namespace
