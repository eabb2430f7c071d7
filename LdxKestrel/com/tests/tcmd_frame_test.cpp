/*
 * Exercises the frame writer and reader of Tcmd: makeTcmdPrmsFrame turns a name and TcmdPrms into
 * bytes, extractTcmdPrmsFrame checks the envelope and checksum and returns the payload's begin and
 * end offsets, and parseTcmdPrmsFrame reads that range into a name and parameters. The reader's
 * failures are built by the ErrorFactory it is given, so KindFactory makes each one a
 * ComLibException with code 100 and the failure kind as subcode, which ComLibCode shows as
 * "100,kind". A frame is 'T', a width character, a little-endian length, the payload and, except
 * for width 'E', a checksum of the payload's byte sum.
 */
#include <gtest/gtest.h>

#include <map>

#include "LdxKestrel/com/error_codes.h"
#include "LdxKestrel/com/tcmd.h"
#include "LdxKestrel/com/tests/test_support.h"

namespace korvex::com {
namespace {

using testing::B;
using testing::ComLibCode;
using namespace std::string_literals;

ErrorFactory KindFactory() {
  return [](int kind) { return ComLibException(100, kind); };
}

// ELOGS with ACT = "1": the worked example of the protocol.
const Bytes kElogsFrame = B({0x54, 0x32, 0x0D, 0x00, 0x45, 0x4C, 0x4F, 0x47, 0x53, 0x3A, 0x41,
                             0x43, 0x54, 0x3D, 0x01, 0x00, 0x31, 0xFB, 0x02});

TEST(TcmdFrame, WorkedExampleEncodesAndDecodesByteForByte) {
  TcmdPrms prms;
  prms.setText("ACT", "1");
  EXPECT_EQ(Tcmd::makeTcmdPrmsFrame("ELOGS", prms), kElogsFrame);

  auto range = Tcmd::extractTcmdPrmsFrame(kElogsFrame, KindFactory());
  // 'T', '2' and the length bytes 0x0D 0x00 fill offsets 0 to 3, so the 13-byte payload runs from
  // 4 to 17 and the last two bytes are the checksum 0xFB 0x02.
  EXPECT_EQ(range, std::make_pair(4, 17));
  std::string name;
  TcmdPrms read;
  Tcmd::parseTcmdPrmsFrame(kElogsFrame, range, name, read, KindFactory());
  EXPECT_EQ(name, "ELOGS");
  EXPECT_EQ(read, prms);
}

// The same payload under each width, with its checksum.
Bytes WithWidth(char width, const Bytes& payload, bool corrupt_high_byte = false) {
  // The sum is kept in 32 bits; each width writes only as many of its low bytes as it has checksum
  // bytes.
  uint32_t sum = 0;
  for (uint8_t b : payload) sum += b;
  Bytes frame{'T', static_cast<uint8_t>(width)};
  // Width '1' has a one-byte length, '2' a two-byte one, and any other width, here '4' and 'E',
  // four bytes, all little-endian.
  const size_t length_bytes = width == '1' ? 1 : width == '2' ? 2 : 4;
  const size_t checksum_bytes = width == 'E' ? 0 : length_bytes;
  for (size_t i = 0; i < length_bytes; ++i) frame.push_back((payload.size() >> (8 * i)) & 0xFF);
  frame.insert(frame.end(), payload.begin(), payload.end());
  for (size_t i = 0; i < checksum_bytes; ++i) frame.push_back((sum >> (8 * i)) & 0xFF);
  // With the checksum little-endian the last byte is the highest one written: for width '2' 0x02
  // becomes 0x03, for '4' 0x00 becomes 0x01. Width '1' is left intact, having a single checksum
  // byte.
  if (corrupt_high_byte && checksum_bytes > 1) frame.back() ^= 0x01;
  return frame;
}

// Offsets follow the header size: 2 plus one length byte gives 3,16 for width '1', 4,17 for '2',
// and 6,19 for '4' and 'E'. A wrong checksum is kind 6 at width '2' and kind 7 at width '4'.
TEST(TcmdFrame, ChecksumOfEveryWidth) {
  // Byte sum 763 = 0x2FB: width '1' keeps 0xFB, '2' 0x02FB, '4' 0x000002FB.
  const Bytes payload(kElogsFrame.begin() + 4, kElogsFrame.end() - 2);
  struct Case {
    char width;
    bool corrupt;
    std::string expected;  // "begin,end" or the failure kind
  } cases[] = {
      {'1', false, "3,16"}, {'2', false, "4,17"}, {'4', false, "6,19"}, {'E', false, "6,19"},
      {'2', true, "kind 6"}, {'4', true, "kind 7"},
  };
  for (const auto& c : cases) {
    const Bytes frame = WithWidth(c.width, payload, c.corrupt);
    std::string got;
    try {
      auto r = Tcmd::extractTcmdPrmsFrame(frame, KindFactory());
      got = std::to_string(r.first) + "," + std::to_string(r.second);
    } catch (const ComLibException& e) {
      got = "kind " + std::to_string(e.m_subcode);
    }
    EXPECT_EQ(got, c.expected) << "width " << c.width << " corrupt " << c.corrupt;
  }
  // Width '1' compares only the low 8 bits of the sum: a payload summing to
  // 0x1FB is accepted with checksum 0xFB.
  Bytes frame = WithWidth('1', payload);
  // The width-'1' checksum byte already holds 0xFB, the low byte of 0x2FB, so the frame stays
  // valid though the sum's high bits are never compared; 0xFC below fails as kind 5.
  frame.back() = 0xFB;
  EXPECT_NO_THROW(Tcmd::extractTcmdPrmsFrame(frame, KindFactory()));
  frame.back() = 0xFC;
  EXPECT_EQ(ComLibCode([&] { Tcmd::extractTcmdPrmsFrame(frame, KindFactory()); }), "100,5");
}

// Envelope kinds: 1 for the empty input and the four-byte width-'1' frame, 2 when the first byte
// is not 'T', 3 for width '3', and 4 when the declared length does not match the bytes present,
// whether one short, one over, or 0xFFFFFFFF on a 7-byte frame.
TEST(TcmdFrame, ReaderRejectsDamagedEnvelopes) {
  struct Case {
    const char* what;
    Bytes frame;
    int kind;
  } cases[] = {
      {"4-byte empty width-1 frame", B({'T', '1', 0, 0}), 1},
      {"empty", Bytes{}, 1},
      {"not T", B({'X', '2', 0, 0, 0, 0}), 2},
      {"width 3", B({'T', '3', 0, 0, 0, 0}), 3},
      {"5 bytes of width 4", B({'T', '4', 0, 0, 0}), 4},
      {"one byte short", Bytes(kElogsFrame.begin(), kElogsFrame.end() - 1), 4},
      {"one byte long", [] { Bytes f = kElogsFrame; f.push_back(0); return f; }(), 4},
      {"32-bit length near its maximum", B({'T', 'E', 0xFF, 0xFF, 0xFF, 0xFF, 0}), 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComLibCode([&] { Tcmd::extractTcmdPrmsFrame(c.frame, KindFactory()); }),
              "100," + std::to_string(c.kind))
        << c.what;
  }
}

// Payload kinds: 2 with no colon, 3 for an empty name, also when a zero byte ends the name at
// once, 4 for a key without '=', 5 for an empty key, 6 when only one of the two length bytes is
// left and 7 when the length runs past the payload.
TEST(TcmdFrame, PayloadParserReportsEachKind) {
  struct Case {
    const char* what;
    std::string payload;
    int kind;
  } cases[] = {
      {"no colon", "ELOGS", 2},
      {"empty name", ":ACT=\x01\x00" "1"s, 3},
      {"name cut to nothing at a zero byte", "\0AB:"s, 3},
      {"key without '='", "ELOGS:ACT", 4},
      {"empty key after the colon", "ELOGS:=\x01\x00" "1"s, 5},
      {"empty key after a value", "ELOGS:A=\x01\x00" "1=\x01\x00" "2"s, 5},
      {"one length byte", "ELOGS:ACT=\x01", 6},
      {"length past the payload", "ELOGS:ACT=\x02\x00" "1"s, 7},
  };
  for (const auto& c : cases) {
    // Width 'E' has four length bytes and no checksum, so the payload is exactly bytes 6 to the
    // end, as the range below gives.
    const Bytes frame = WithWidth('E', B(c.payload));
    std::string name;
    TcmdPrms prms;
    EXPECT_EQ(ComLibCode([&] {
                Tcmd::parseTcmdPrmsFrame(frame, {6, static_cast<int>(frame.size())}, name, prms,
                                         KindFactory());
              }),
              "100," + std::to_string(c.kind))
        << c.what;
  }
  // Ranges outside the frame.
  std::string name;
  TcmdPrms prms;
  // The frame is 19 bytes, so an end of 20 is kind 1; a begin of -1 gives kind 3.
  EXPECT_EQ(ComLibCode([&] {
              Tcmd::parseTcmdPrmsFrame(kElogsFrame, {4, 20}, name, prms, KindFactory());
            }),
            "100,1");
  EXPECT_EQ(ComLibCode([&] {
              Tcmd::parseTcmdPrmsFrame(kElogsFrame, {-1, 17}, name, prms, KindFactory());
            }),
            "100,3");
}

TEST(TcmdFrame, PayloadParserKeepsWhatItReadBeforeAFailure) {
  const Bytes frame = WithWidth('E', B("EMONR:A=\x01\x00" "1B"s));
  std::string name;
  TcmdPrms prms;
  // The stale entry is gone afterwards, so the output is emptied before reading, while the name
  // and the "A" read before the failing "B" (a key without '=', kind 4) are kept.
  prms.setText("OLD", "x");
  EXPECT_EQ(ComLibCode([&] {
              Tcmd::parseTcmdPrmsFrame(frame, {6, static_cast<int>(frame.size())}, name, prms,
                                       KindFactory());
            }),
            "100,4");
  EXPECT_EQ(name, "EMONR");
  ASSERT_EQ(prms.size(), 1u);
  EXPECT_EQ(*prms.getString("A"), "1");
}

TEST(TcmdFrame, LaterParameterOfTheSameKeyWins) {
  const Bytes frame = WithWidth('E', B("EMONR:A=\x01\x00" "1A=\x01\x00" "2:"s));
  std::string name;
  TcmdPrms prms;
  // The end stops one byte early to leave out the trailing ':'; the second "A" replaces the first.
  Tcmd::parseTcmdPrmsFrame(frame, {6, static_cast<int>(frame.size()) - 1}, name, prms,
                           KindFactory());
  EXPECT_EQ(prms.size(), 1u);
  EXPECT_EQ(*prms.getString("A"), "2");
}

TEST(TcmdFrame, WriterEmitsParametersInAscendingKeyOrder) {
  TcmdPrms prms;
  prms.setText("SIZE", "1");
  prms.setText("OFFSET", "2");
  prms.setText("DATA", "3");
  const Bytes frame = Tcmd::makeTcmdPrmsFrame("RSETF", prms);
  const std::string payload(frame.begin() + 4, frame.end() - 2);
  // Keys come out sorted rather than in insertion order, each value length as two little-endian
  // bytes.
  EXPECT_EQ(payload, "RSETF:DATA=\x01\x00" "3OFFSET=\x01\x00" "2SIZE=\x01\x00" "1"s);
}

TEST(TcmdFrame, WriterRefusesLengthsTheFieldCannotHold) {
  TcmdPrms prms;
  // 65536 does not fit the two-byte length field, so the value alone is refused.
  prms["DATA"] = Bytes(65536, 'x');
  EXPECT_EQ(ComLibCode([&] { Tcmd::makeTcmdPrmsFrame("RSETF", prms); }),
            std::to_string(kCmdFrameTooLong) + "," + std::to_string(kFrameValueTooLong));
  // Each value fits, the payload does not.
  prms["DATA"] = Bytes(65535, 'x');
  // "RSETF:" 6 + "DATA=" 5 + 2 length bytes + 65535 is 65548 bytes, past the 65535 a payload
  // length can hold.
  EXPECT_EQ(ComLibCode([&] { Tcmd::makeTcmdPrmsFrame("RSETF", prms); }),
            std::to_string(kCmdFrameTooLong) + "," + std::to_string(kFramePayloadTooLong));
  // The largest payload that fits: name "R" + ':' + "D=" + 2 + value.
  prms.clear();
  // 1 + 1 + 2 + 2 + 65529 makes a payload of exactly 65535; with the 4-byte header and 2-byte
  // checksum the frame is 65541 bytes.
  prms["D"] = Bytes(65535 - 6, 0xFF);
  const Bytes frame = Tcmd::makeTcmdPrmsFrame("R", prms);
  EXPECT_EQ(frame.size(), 4u + 65535u + 2u);
  EXPECT_NO_THROW(Tcmd::extractTcmdPrmsFrame(frame, KindFactory()));
}

TEST(TcmdFrame, RoundTripAgainstAPlainMap) {
  // Keys and values with bytes the format uses itself (':', '=', zero,
  // 0xFF) and lengths around the one-byte boundary.
  std::map<std::string, Bytes> model = {
      {"A", {}},
      {"B:", B({':', '=', 0, 0xFF})},
      {"DATA", Bytes(300, 0x3A)},
      {"Z", Bytes(255, 0x00)},
      {"\xC3\xA9", B("value")},
  };
  TcmdPrms prms;
  // Value lengths 255 and 300 sit either side of what one byte can count, and the empty value must
  // come back empty, not missing.
  for (const auto& [k, v] : model) prms[k] = v;
  const Bytes frame = Tcmd::makeTcmdPrmsFrame("RSUCP", prms);
  std::string name;
  TcmdPrms read;
  Tcmd::parseTcmdPrmsFrame(frame, Tcmd::extractTcmdPrmsFrame(frame, KindFactory()), name, read,
                           KindFactory());
  EXPECT_EQ(name, "RSUCP");
  // Compared as a std::map so the check does not depend on the order TcmdPrms iterates in.
  const std::map<std::string, Bytes> got(read.begin(), read.end());
  EXPECT_EQ(got, model);
}

// Frames are device data: every truncation and every changed byte either
// reads or fails by a kind, never past the bytes (the sanitizers watch).
TEST(TcmdFrame, DamagedFramesStayWithinTheirBytes) {
  TcmdPrms prms;
  prms.setText("OFFSET", "1024");
  prms["DATA"] = Bytes(40, '=');
  prms.setText("STATUS", "0002-0000");
  const Bytes frame = Tcmd::makeTcmdPrmsFrame("RSETF", prms);
  // Each read swallows only ComLibException, so any other exception fails the test, and a read
  // past the buffer shows under the sanitizers.
  auto read = [](const Bytes& bytes) {
    try {
      std::string name;
      TcmdPrms out;
      const auto range = Tcmd::extractTcmdPrmsFrame(bytes, KindFactory());
      // The checksum holds for a damaged payload only by chance; parse the
      // payload anyway, as a width-'E' reader would.
      Tcmd::parseTcmdPrmsFrame(bytes, range, name, out, KindFactory());
    } catch (const ComLibException&) {
    }
    try {
      std::string name;
      TcmdPrms out;
      // Ending at the frame's end hands the checksum bytes to the parser as payload, so it meets
      // trailing bytes the envelope check would have cut off.
      Tcmd::parseTcmdPrmsFrame(bytes, {4, static_cast<int>(bytes.size())}, name, out,
                               KindFactory());
    } catch (const ComLibException&) {
    }
  };
  for (size_t cut = 0; cut < frame.size(); ++cut) {
    const Bytes truncated(frame.begin(), frame.begin() + cut);
    // Every prefix shorter than the full frame must make the envelope check throw.
    EXPECT_NE(ComLibCode([&] { Tcmd::extractTcmdPrmsFrame(truncated, KindFactory()); }), "none");
    read(truncated);
  }
  for (size_t i = 0; i < frame.size(); ++i) {
    // Each byte is set to the values the format itself gives meaning to: zero, the two separators
    // and 0xFF.
    for (uint8_t value : {uint8_t{0}, uint8_t{':'}, uint8_t{'='}, uint8_t{0xFF}}) {
      Bytes damaged = frame;
      damaged[i] = value;
      read(damaged);
    }
  }
}

TEST(TcmdFrame, EmptyParameterList) {
  const Bytes frame = Tcmd::makeTcmdPrmsFrame("EMONR", TcmdPrms());
  std::string name;
  TcmdPrms read;
  // The stale key must vanish: an empty parameter list still replaces what read held.
  read.setText("stale", "1");
  Tcmd::parseTcmdPrmsFrame(frame, Tcmd::extractTcmdPrmsFrame(frame, KindFactory()), name, read,
                           KindFactory());
  EXPECT_EQ(name, "EMONR");
  EXPECT_TRUE(read.empty());
}

}  // namespace
}  // namespace korvex::com
