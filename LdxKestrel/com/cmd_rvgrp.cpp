/*
 * Reads a virtual-group answer of a base unit. parseFrame and fromJson first let Tcmd fill the
 * received parameters, then hand the DATA bytes to ParseGroups, which walks the group records back
 * to back and stores them in m_groups for getGroups. Each format fault throws through Malformed
 * with its own kGroup* code.
 */
#include "LdxKestrel/com/cmd_rvgrp.h"

#include <algorithm>
#include <cstring>

#include "LdxKestrel/com/error_codes.h"
#include "LdxKestrel/com/tcmd_frame_format.h"

namespace korvex::com::KestrelBM {
namespace {

// Offset of the first group record; bytes 6 to 15 of the head are skipped.
constexpr size_t kGroupDataHead = 16;
constexpr uint8_t kGroupDataVersion1 = 1;

[[noreturn]] void Malformed(int32_t code) {
  throw ArgException(ArgException::kIllegalValue, "RVGRP.data", code);
}

}  // namespace

std::vector<CmdRVGRP::Group> CmdRVGRP::ParseGroups(std::span<const uint8_t> data) {
  if (data.size() < kGroupDataHead) Malformed(kGroupDataTooShort);
  if (std::memcmp(data.data(), "VGRP", 4) != 0) Malformed(kGroupDataMagic);
  if (data[4] != kGroupDataVersion1) Malformed(kGroupDataVersion);

  std::vector<Group> groups;
  const size_t count = data[5];
  size_t r = kGroupDataHead;
  for (size_t g = 0; g < count; ++g) {
    // Each bound check subtracts from data.size() instead of adding to the offset, and r,
    // after_name and v never pass data.size(), so no sum can wrap. Example: a name length of 3 at
    // r 16 puts the value count at 20 and the values at 24; with k 2 the next record starts at 32.
    if (r >= data.size()) Malformed(kGroupNameLengthPastEnd);
    const size_t name_length = data[r];
    if (data.size() - (r + 1) < name_length) Malformed(kGroupNamePastEnd);
    const uint8_t* name = data.data() + r + 1;
    const uint8_t* name_end = std::find(name, name + name_length, uint8_t{0});
    const size_t after_name = r + 1 + name_length;
    if (data.size() - after_name < 4) Malformed(kGroupCountPastEnd);
    const size_t value_count = data[after_name];
    size_t v = after_name + 4;

    Group group;
    group.name.assign(reinterpret_cast<const char*>(name), name_end - name);
    group.values.reserve(value_count);
    for (size_t i = 0; i < value_count; ++i, v += 4) {
      if (data.size() - v < 4) Malformed(kGroupValuePastEnd);
      group.values.push_back(detail::ReadLe(data.data() + v, 4));
    }
    groups.push_back(std::move(group));
    r = v;
  }
  return groups;
}

void CmdRVGRP::reset() { m_groups.clear(); }

void CmdRVGRP::parseFrame(State state, std::span<const uint8_t> frame) {
  Tcmd::parseFrame(state, frame);
  const auto not_found = ArgException::NotFoundFunctor("RVGRP.DATA", 0);
  auto it = getRecvPrms().find("DATA");
  if (it == getRecvPrms().end()) throw not_found();
  if (!it->second.empty()) m_groups = ParseGroups(it->second);
}

int CmdRVGRP::fromJson(const picojson::value& json) {
  if (int result = Tcmd::fromJson(json); result != 0) return result;
  // Without DATA the group list keeps whatever it held before.
  if (auto it = getRecvPrms().find("DATA"); it != getRecvPrms().end()) {
    m_groups = ParseGroups(it->second);
  }
  if (getRecvPrms().count("STATUS") != 0) {
    readStatus([](int kind) { return ComLibException(kJsonStatusError, kind); });
  }
  return 0;
}

}  // namespace korvex::com::KestrelBM
