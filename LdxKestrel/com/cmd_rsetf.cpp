/*
 * Reads a base unit's registration image in chunks. makeFrame sends the bytes received so far as
 * OFFSET, and parseFrame passes each DATA chunk to feedRegInfo. feedRegInfo creates a
 * RegInfoV2Parser only when a chunk can begin a version-2 image, then feeds it and advances
 * m_received. hasNext continues while the parser reports kNeedMore, except on status (2, 1).
 * fromJson rebuilds a fresh parser from a stored whole image.
 */
#include "LdxKestrel/com/cmd_rsetf.h"

#include "LdxKestrel/com/error_codes.h"
#include "LdxKestrel/com/reg_info_v2_parser.h"

namespace korvex::com::KestrelBM {
namespace {

constexpr size_t kHeaderBytes = KestrelB::RegInfoV2Header::kLength;

bool CanStartImage(const Bytes& chunk) {
  // The size is tested first so that bytes 2 and 15 can be read.
  return chunk.size() >= kHeaderBytes && chunk[2] == KestrelB::kHeaderType &&
         chunk[15] == KestrelB::kRegInfoVersion2;
}

}  // namespace

void CmdRSETF::reset() {
  if (getSendPrms().count("SIZE") == 0) getSendPrms().setText("SIZE", "1024");
  m_parser.reset();
  m_received = 0;
}

std::vector<uint8_t> CmdRSETF::makeFrame(State state) {
  (void)state;
  getSendPrms().setText("OFFSET", std::to_string(m_received));
  return makeTcmdPrmsFrame(getName(), getSendPrms());
}

void CmdRSETF::parseFrame(State state, std::span<const uint8_t> frame) {
  Tcmd::parseFrame(state, frame);
  if (auto it = getRecvPrms().find("DATA"); it != getRecvPrms().end()) feedRegInfo(it->second);
}

void CmdRSETF::feedRegInfo(const Bytes& chunk) {
  if (!m_parser) {
    // Chunks before a valid start are dropped uncounted, so OFFSET stays at 0.
    if (!CanStartImage(chunk)) return;
    m_parser = std::make_shared<KestrelB::RegInfoV2Parser>();
  }
  m_parser->parse(chunk);
  // Only fed bytes count, and this count becomes the next OFFSET.
  m_received += static_cast<uint32_t>(chunk.size());
}

bool CmdRSETF::hasNext(State state) const {
  (void)state;
  // Status (2, 1) stops the read even while the parser still needs more.
  if (getStatus() == StatusPair{2, 1}) return false;
  return m_parser && m_parser->getState() == Kestrel::RegInfoParser::kNeedMore;
}

picojson::value CmdRSETF::toJson() const {
  if (!m_parser) return Tcmd::toJson();
  TcmdPrms recv = getRecvPrms();
  recv["DATA"] = m_parser->getRegInfo();
  return toJsonWith(recv);
}

int CmdRSETF::fromJson(const picojson::value& json) {
  if (int result = Tcmd::fromJson(json); result != 0) return result;
  // Any earlier parser is dropped so that the stored image starts a new one.
  m_parser.reset();
  m_received = 0;
  // Like Tcmd::fromJson, a malformed form is answered with its code; a
  // registration image that cannot be parsed leaves no parser behind.
  try {
    if (auto it = getRecvPrms().find("DATA"); it != getRecvPrms().end()) feedRegInfo(it->second);
    if (getRecvPrms().count("STATUS") != 0) {
      readStatus([](int kind) { return ComLibException(kJsonStatusError, kind); });
    }
  } catch (const ComLibException& e) {
    m_parser.reset();
    m_received = 0;
    return e.m_code;
  }
  return 0;
}

}  // namespace korvex::com::KestrelBM
