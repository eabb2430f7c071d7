/*
 * Runs the ELOGS event-log exchange. reset clears the earlier exchange and uses MODE to decide
 * whether to keep requesting, and makeFrame sets ACT for each request. parseFrame and fromJson
 * append DATA bytes to m_pending, and splitPending cuts whole records off its front into shared
 * LogItems, leaving any partial tail for the next answer. hasNext asks again while reading all and
 * until an empty DATA or the item limit ends the log; toJson re-encodes the held items.
 */
#include "LdxKestrel/com/cmd_elogs.h"

#include <algorithm>

#include "LdxKestrel/com/error_codes.h"
#include "LdxKestrel/com/tcmd_frame_format.h"

namespace korvex::com::KestrelBM {
namespace {

// The length is a single byte, so a re-encoded record cannot exceed 255 bytes.
constexpr size_t kMaxRecordBytes = 255;

// Writes the low `size` bytes, lowest first; for example, 0x1234 with size 2 gives 0x34, 0x12.
void PutLe(Bytes& out, uint32_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

void CmdELOGS::checkSendParams() {
  // MODE is optional and is checked only when present.
  if (getSendPrms().count("MODE") != 0) {
    const auto illegal_type = ArgException::IllegalTypeFunctor("ELOGS.MODE", 0);
    const auto illegal_value = ArgException::IllegalValueFunctor("ELOGS.MODE", 0);
    auto mode = getSendPrms().getInt("MODE");
    if (!mode) throw illegal_type();
    if (*mode != 0 && *mode != 1) throw illegal_value();
  }
  const auto illegal_act = ArgException::IllegalValueFunctor("ELOGS.ACT", 0);
  // The unsigned cast makes a negative act fail too: -1 becomes 4294967295.
  if (static_cast<uint32_t>(m_act) > 1) throw illegal_act();
}

void CmdELOGS::reset() {
  Tcmd::reset();
  getSendPrms().erase("ACT");
  auto mode = getSendPrms().getInt("MODE");
  // An absent or unreadable MODE counts as reading the whole log; only MODE 1 stops after one
  // answer.
  m_readAll = !mode || *mode == 0;
  m_endReached = false;
  m_pending.clear();
  m_items.clear();
}

std::vector<uint8_t> CmdELOGS::makeFrame(State state) {
  if (state == kFirstRequest) {
    getSendPrms().setText("ACT", std::to_string(m_act));
  } else if (state == kFollowUpRequest) {
    getSendPrms().setText("ACT", "1");
  }
  return makeTcmdPrmsFrame(getName(), getSendPrms());
}

void CmdELOGS::parseFrame(State state, std::span<const uint8_t> frame) {
  Tcmd::parseFrame(state, frame);
  if (!isSuccess()) return;
  auto it = getRecvPrms().find("DATA");
  // An answer without DATA changes nothing, while an empty DATA ends the log.
  if (it == getRecvPrms().end()) return;
  if (it->second.empty()) {
    m_endReached = true;
    return;
  }
  appendData(it->second);
}

void CmdELOGS::appendData(const Bytes& data) {
  m_pending.insert(m_pending.end(), data.begin(), data.end());
  splitPending();
}

void CmdELOGS::splitPending() {
  size_t p = 0;
  int32_t too_short = -1;  // the length byte of a record that cannot hold its head
  while (p < m_pending.size()) {
    const size_t length = m_pending[p];
    // This check also catches a length of 0, which would otherwise never advance p. For example, a
    // length of 5 is remembered, the loop stops, and the throw waits until the records already cut
    // have been erased from pending.
    if (length < kRecordHeadBytes) {
      too_short = static_cast<int32_t>(length);
      break;
    }
    // A record longer than the bytes held waits; with 20 bytes pending and a length of 30, all 20
    // stay.
    if (m_pending.size() - p < length) break;
    const uint8_t* record = m_pending.data() + p;
    auto item = std::make_shared<LogItem>();
    item->category = record[1];
    item->serial = static_cast<uint16_t>(detail::ReadLe(record + 2, 2));
    item->utcTime = detail::ReadLe(record + 4, 4);
    item->localTime = detail::ReadLe(record + 8, 4);
    item->body.assign(reinterpret_cast<const char*>(record + kRecordHeadBytes),
                      length - kRecordHeadBytes);
    m_items.push_back(std::move(item));
    p += length;
    // Once the limit is reached, splitting stops and any remaining bytes stay pending.
    if (m_itemLimit > 0 && m_items.size() == static_cast<size_t>(m_itemLimit)) {
      m_endReached = true;
      break;
    }
  }
  m_pending.erase(m_pending.begin(), m_pending.begin() + p);
  // Throwing only after the erase keeps the records cut so far and leaves the bad bytes at the
  // front of m_pending.
  if (too_short >= 0) throw ComLibException(kCmdLogRecordTooShort, too_short);
}

bool CmdELOGS::hasNext(State state) const {
  (void)state;
  return m_readAll && !m_endReached;
}

picojson::value CmdELOGS::toJson() const {
  Bytes data;
  for (const auto& item : m_items) {
    Bytes record;
    record.push_back(0);  // length, set below
    record.push_back(static_cast<uint8_t>(item->category));
    PutLe(record, item->serial, 2);
    PutLe(record, static_cast<uint32_t>(item->utcTime), 4);
    PutLe(record, static_cast<uint32_t>(item->localTime), 4);
    record.insert(record.end(), item->body.begin(), item->body.end());
    // A 250-byte body makes a 262-byte record, which is cut to 255 so that the length byte holds
    // it.
    if (record.size() > kMaxRecordBytes) record.resize(kMaxRecordBytes);
    record[0] = static_cast<uint8_t>(record.size());
    data.insert(data.end(), record.begin(), record.end());
  }
  // A copy, so the other received parameters are written unchanged with only DATA replaced.
  TcmdPrms recv = getRecvPrms();
  recv["DATA"] = std::move(data);
  return toJsonWith(recv);
}

int CmdELOGS::fromJson(const picojson::value& json) {
  if (int result = Tcmd::fromJson(json); result != 0) return result;
  if (auto it = getRecvPrms().find("DATA"); it != getRecvPrms().end()) {
    // Stored DATA is the whole log, so the end is set before splitting.
    m_endReached = true;
    try {
      appendData(it->second);
    } catch (const ComLibException& e) {
      return e.m_code;
    }
  }
  if (getRecvPrms().count("STATUS") != 0) {
    readStatus([](int kind) { return ComLibException(kJsonStatusError, kind); });
  }
  return 0;
}

}  // namespace korvex::com::KestrelBM
