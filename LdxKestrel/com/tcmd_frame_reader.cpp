// Reading of Tcmd frames and payloads. Frames come from base units: every
// length is checked against the bytes at hand before it is used.
#include <algorithm>
#include <cstdint>

#include "LdxKestrel/com/tcmd.h"
#include "LdxKestrel/com/tcmd_frame_format.h"

namespace korvex::com {

using detail::ReadLe;

std::pair<int, int> Tcmd::extractTcmdPrmsFrame(std::span<const uint8_t> frame,
                                               const ErrorFactory& factory) {
  if (frame.size() < detail::kMinFrameBytes) throw factory(1);
  if (frame[0] != detail::kFrameMark) throw factory(2);
  auto width = detail::FrameWidthOf(frame[1]);
  if (!width) throw factory(3);

  const size_t header = width->header_bytes();
  if (frame.size() < header) throw factory(4);
  const uint64_t n = ReadLe(frame.data() + 2, width->length_bytes);
  // 64-bit sum: a 32-bit n near its maximum cannot wrap the comparison.
  if (static_cast<uint64_t>(frame.size()) != header + n + width->checksum_bytes) {
    throw factory(4);
  }
  // The offsets are returned as ints; a frame beyond that range cannot be
  // described by them.
  if (frame.size() > static_cast<size_t>(INT32_MAX)) throw factory(4);

  if (width->checksum_bytes > 0) {
    uint32_t sum = 0;
    for (size_t i = header; i < header + n; ++i) sum += frame[i];
    const uint32_t stored = ReadLe(frame.data() + header + n, width->checksum_bytes);
    switch (width->checksum_bytes) {
      case 1: if (static_cast<uint8_t>(sum) != stored) throw factory(5); break;
      case 2: if (static_cast<uint16_t>(sum) != stored) throw factory(6); break;
      default: if (sum != stored) throw factory(7); break;
    }
  }
  return {static_cast<int>(header), static_cast<int>(header + n)};
}

void Tcmd::parseTcmdPrmsFrame(std::span<const uint8_t> frame, std::pair<int, int> range,
                              std::string& name, TcmdPrms& params,
                              const ErrorFactory& factory) {
  params.clear();
  if (range.second > 0 && static_cast<size_t>(range.second) > frame.size()) throw factory(1);
  if (range.first < 0) throw factory(3);
  // An end before the start leaves nothing to scan, so no ':' is found.
  if (range.second < range.first) throw factory(2);
  const uint8_t* const end = frame.data() + range.second;
  const uint8_t* p = frame.data() + range.first;

  // Text up to the first zero byte among [from, to).
  auto text_of = [](const uint8_t* from, const uint8_t* to) {
    const uint8_t* cut = std::find(from, to, uint8_t{0});
    return std::string(reinterpret_cast<const char*>(from), cut - from);
  };

  const uint8_t* colon = std::find(p, end, detail::kNameEnd);
  if (colon == end) throw factory(2);
  std::string command = text_of(p, colon);
  if (command.empty()) throw factory(3);
  name = std::move(command);

  p = colon + 1;
  while (p < end) {
    const uint8_t* equals = std::find(p, end, detail::kKeyEnd);
    if (equals == end) throw factory(4);
    std::string key = text_of(p, equals);
    if (key.empty()) throw factory(5);
    p = equals + 1;
    if (end - p < static_cast<ptrdiff_t>(detail::kValueLengthBytes)) throw factory(6);
    const size_t length = ReadLe(p, detail::kValueLengthBytes);
    p += detail::kValueLengthBytes;
    if (static_cast<size_t>(end - p) < length) throw factory(7);
    params[key] = Bytes(p, p + length);
    p += length;
  }
}

}  // namespace korvex::com
