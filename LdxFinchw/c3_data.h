// C3Data: the recorded-data upload of a network logger (command 3), parsed
// strictly from its XML document, and its binary dump for the log sink.
//
// Document: file/base (time settings), file/group/remote (the logger) with
// two ch elements, each with its current reading and its recorded samples
// as Base64. Every element has a fixed number of children, checked by
// position and exact name; the first failing check decides the code.
//
// A plain record; one per request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LdxFinchw/run_base.h"

namespace LdxFinchw {

struct C3Data {
  // Samples per channel that the dump's 16-bit byte count can carry.
  static constexpr int32_t kMaxCount = 32767;

  uint32_t serial = 0;
  std::u16string model;
  std::u16string name;   // the logger's
  int32_t timeDiff = 0;  // seconds
  int32_t stdBias = 0;
  int32_t dstBias = 0;
  std::u16string timeZone;
  int64_t recordUnixTime = 0;   // first sample
  int64_t currentUnixTime = 0;  // last sample
  uint16_t dataId = 0;          // data number of the last sample
  int32_t count = 0;
  std::u16string groupName;
  int32_t batt = 0;
  int32_t interval = 0;
  std::u16string ch1Name, ch1Unit;
  int32_t ch1Type = 0;
  std::vector<uint8_t> ch1Data;  // count little-endian 16-bit samples
  std::u16string ch2Name, ch2Unit;
  int32_t ch2Type = 0;
  std::vector<uint8_t> ch2Data;
  // From the stored channel properties (C3Run), not from the document.
  bool ch1UpperLimitEnabled = false, ch1LowerLimitEnabled = false;
  uint16_t ch1UpperLimit = 0, ch1LowerLimit = 0;
  bool ch2UpperLimitEnabled = false, ch2LowerLimitEnabled = false;
  uint16_t ch2UpperLimit = 0, ch2LowerLimit = 0;

  // Parses the payload of `prm` into this record. Throws ldx::Exception
  // 100200-100416.
  void Parse(const RunPrm& prm);
  void Parse(const char* begin, const char* end);
  // The binary dump for the log sink (tag "LdxFinchw.C3Data").
  void Dump(std::vector<uint8_t>& out) const;
};

}  // namespace LdxFinchw
