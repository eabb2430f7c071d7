/*
 * Splits a request body into width-'2' frames, skipping white space between them, and records each
 * frame's bounds and the command name before its first ':'. Once all frames are found, every RSETF
 * frame's payload is read again through Tcmd::parseTcmdPrmsFrame to check that the chunk offsets
 * follow the DATA lengths. Every failure leaves as an ldx::Exception raised by Fail. A
 * ComLibException from the RSETF check is rethrown this way with its code and sub-code kept.
 */
#include "LdxKestrel/com/tcmd_frams_parser.h"

#include <algorithm>
#include <span>

#include "LdxKestrel/com/error_codes.h"
#include "LdxKestrel/com/tcmd.h"
#include "LdxKestrel/com/tcmd_frame_format.h"
#include "ldx/core/exception.h"

using namespace korvex::com;

namespace {

bool IsBlank(uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

[[noreturn]] void Fail(int32_t code, int32_t sub_code = 0) { throw ldx::Exception(code, sub_code); }

// The RSETF chunks must follow each other without gaps or overlaps.
void CheckRsetfSequence(const std::vector<TcmdFramsParser::Item>& items) {
  // Running count of the DATA bytes in earlier RSETF frames, so the first chunk must carry OFFSET
  // 0. For example, chunks of 100 and 50 bytes need OFFSET 0 and then 100.
  int64_t total = 0;
  for (const auto& item : items) {
    if (item.name != "RSETF") continue;
    const std::span<const uint8_t> frame(item.begin, item.end);
    // The payload is read from just after the header to just before the checksum. The checksum
    // itself is not examined.
    const int payload_end = static_cast<int>(frame.size() - detail::kWidth2ChecksumBytes);
    std::string name;
    TcmdPrms params;
    Tcmd::parseTcmdPrmsFrame(frame, {static_cast<int>(detail::kWidth2HeaderBytes), payload_end},
                             name, params,
                             [](int kind) { return ComLibException(kFramsRsetfPayload, kind); });
    auto offset = params.getInt("OFFSET");
    if (!offset) Fail(kFramsRsetfOffset);
    auto it = params.find("DATA");
    if (it == params.end()) Fail(kFramsRsetfData);
    if (*offset != total) Fail(kFramsRsetfGap);
    total += static_cast<int64_t>(it->second.size());
  }
}

}  // namespace

std::vector<TcmdFramsParser::Item> TcmdFramsParser::doParse(const uint8_t* body, int32_t length) {
  if (body == nullptr) Fail(kFramsNullBody);
  if (length < 1) Fail(kFramsEmptyBody);

  std::vector<Item> items;
  const uint8_t* p = body;
  const uint8_t* const end = body + length;
  while (p < end) {
    if (IsBlank(*p)) {
      ++p;
      continue;
    }
    // The header must be complete before its length field can be read.
    if (end - p < static_cast<ptrdiff_t>(detail::kWidth2HeaderBytes)) Fail(kFramsShortFrame);
    if (p[0] != detail::kFrameMark || p[1] != '2') Fail(kFramsNotWidth2);
    // The two bytes after the mark and the width form a little-endian payload length. The whole
    // frame spans the header, n payload bytes and the checksum.
    const size_t n = detail::ReadLe(p + 2, 2);
    const size_t frame_bytes = detail::kWidth2HeaderBytes + n + detail::kWidth2ChecksumBytes;
    if (static_cast<size_t>(end - p) < frame_bytes) Fail(kFramsFramePastEnd);
    // The name ends at the first ':' of payload or checksum.
    const uint8_t* name_begin = p + detail::kWidth2HeaderBytes;
    const uint8_t* frame_end = p + frame_bytes;
    const uint8_t* colon = std::find(name_begin, frame_end, detail::kNameEnd);
    if (colon == frame_end) Fail(kFramsNoName);
    items.push_back({p, frame_end, std::string(name_begin, colon)});
    // The next frame may start right after this checksum, with no white space between them.
    p = frame_end;
  }
  // This runs only after the whole body has been split, so a layout error is reported before any
  // RSETF error.
  try {
    CheckRsetfSequence(items);
  } catch (const ComLibException& e) {
    Fail(e.m_code, e.m_subcode);
  }
  return items;
}
