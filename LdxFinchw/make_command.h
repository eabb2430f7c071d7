// The command factory of the network-logger protocol: reads the 16-byte
// command head of the one posted part and makes the numbered command.
//
// Pure functions of their arguments; thread-safe.
#pragma once

#include <cstdint>
#include <memory>

#include "LdxFinchw/run_base.h"

namespace LdxFinchw {

struct CommandHead {
  int command = 0;  // 1..6
  uint32_t serial = 0;
  const char* payload = nullptr;  // the byte after the head
};

// Reads the head at the start of [begin, end): "C=" or "c=", a digit '1'-'6',
// ",S=" or ",s=", eight characters read as a hexadecimal serial up to the
// first non-hexadecimal one (none: 0), CR LF. Throws ldx::Exception
// 100713-100717.
CommandHead ParseCommandHead(const char* begin, const char* end);

// The command of the parsed request, its RunPrm filled (runTime 0). Throws
// ldx::Exception 100702 (not exactly one part), 100703 (empty part), the
// codes of ParseCommandHead, and 100715 for a digit no command is built for.
std::shared_ptr<RunBase> MakeCommand(
    const std::shared_ptr<const ldx::PluginRunArgParser::RequestData>& request,
    const LdxFinchwPluginOption* option);

}  // namespace LdxFinchw
