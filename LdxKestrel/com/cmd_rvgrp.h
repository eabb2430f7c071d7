// CmdRVGRP: the virtual groups of a base unit; each group names the serials
// of the remote units that belong to it.
//
// Group data (the DATA of an answer), little-endian:
//   0   4      "VGRP"
//   4   1      format version, 1
//   5   1      number of group records
//   6   10     not read
//   16  ...    group records back to back, each at r:
//     r        1      name length m
//     r+1      m      name (text, cut at the first zero byte)
//     r+1+m    1      number k of values
//     r+2+m    3      not read
//     r+5+m    4k     serials, 32-bit unsigned each
// Bytes after the last record are ignored.
//
// Not synchronised: one command belongs to one request.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "LdxKestrel/com/tcmd.h"

namespace korvex::com::KestrelBM {

class CmdRVGRP : public Tcmd {
 public:
  struct Group {
    std::string name;
    std::vector<uint32_t> values;  // serials of the member remote units
  };

  CmdRVGRP() : Tcmd("RVGRP") {}

  // Empties the group list only.
  void reset() override;
  // Tcmd::parseFrame, then DATA must be present (ArgException NotFound
  // "RVGRP.DATA", whatever the status); a non-empty DATA replaces the group
  // list, an empty one leaves it. Malformed group data: ArgException
  // IllegalValue "RVGRP.data" with a kGroup* code.
  void parseFrame(State state, std::span<const uint8_t> frame) override;
  bool isSuccess() const override { return isStatusSuccess(); }
  // Tcmd::fromJson, then DATA (when present, even empty) is parsed as
  // group data; a malformed one throws as in parseFrame.
  int fromJson(const picojson::value& json) override;

  const std::vector<Group>& getGroups() const { return m_groups; }

  // The group records of `data`; throws ArgException as above.
  static std::vector<Group> ParseGroups(std::span<const uint8_t> data);

 private:
  std::vector<Group> m_groups;
};

}  // namespace korvex::com::KestrelBM
