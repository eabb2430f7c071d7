// Writing of width-'2' Tcmd frames.
#include "LdxKestrel/com/error_codes.h"
#include "LdxKestrel/com/tcmd.h"
#include "LdxKestrel/com/tcmd_frame_format.h"

namespace korvex::com {
namespace {

constexpr size_t kMax16 = 0xFFFF;

void PutLe16(std::vector<uint8_t>& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

}  // namespace

std::vector<uint8_t> Tcmd::makeTcmdPrmsFrame(const std::string& name, const TcmdPrms& params) {
  // A length that does not fit its field would be cut silently and the
  // frame would read back as something else: refuse it instead.
  size_t payload = name.size() + 1;
  for (const auto& [key, value] : params) {
    if (value.size() > kMax16) throw ComLibException(kCmdFrameTooLong, kFrameValueTooLong);
    payload += key.size() + 1 + detail::kValueLengthBytes + value.size();
  }
  if (payload > kMax16) throw ComLibException(kCmdFrameTooLong, kFramePayloadTooLong);

  std::vector<uint8_t> frame;
  frame.reserve(detail::kWidth2HeaderBytes + payload + detail::kWidth2ChecksumBytes);
  frame.push_back(detail::kFrameMark);
  frame.push_back('2');
  PutLe16(frame, payload);
  frame.insert(frame.end(), name.begin(), name.end());
  frame.push_back(detail::kNameEnd);
  for (const auto& [key, value] : params) {
    frame.insert(frame.end(), key.begin(), key.end());
    frame.push_back(detail::kKeyEnd);
    PutLe16(frame, value.size());
    frame.insert(frame.end(), value.begin(), value.end());
  }
  uint32_t sum = 0;
  for (size_t i = detail::kWidth2HeaderBytes; i < frame.size(); ++i) sum += frame[i];
  PutLe16(frame, sum & 0xFFFF);
  return frame;
}

}  // namespace korvex::com
