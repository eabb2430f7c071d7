#include "LdxKestrel/com/cmd_rdtim.h"

#include <ctime>

namespace korvex::com::KestrelBM {

void CmdRDTIM::afterAnswer() {
  if (getRecvPrms().count("UTC") == 0) return;
  const int64_t difference = static_cast<int64_t>(getUtcParam()) - std::time(nullptr);
  // Kept in 32 bits; the cast is modular as C++20 defines it.
  m_clockDifference = static_cast<int32_t>(difference);
}

bool CmdRDTIM::hasNext(State state) const {
  (void)state;
  return getStatus() == StatusPair{3, 90};
}

bool CmdRDTIM::isSuccess() const {
  const StatusPair status = getStatus();
  return status.first == 3 || status == StatusPair{1, 3} || status == StatusPair{2, 0};
}

}  // namespace korvex::com::KestrelBM
