// The body of a state post: one EMONR answer frame per group of remote
// units, turned into commands sorted by their group number GRP.
//
// One object serves one request: clear(), doParse(), build(). Not
// synchronised.
#pragma once

#include <memory>
#include <vector>

#include "LdxKestrel/com/cmd_emonr.h"
#include "LdxKestrel/com/tcmd_frams_parser.h"

namespace korvex::state {

using EmonrCommands = std::vector<std::shared_ptr<korvex::com::KestrelBM::CmdEMONR>>;

class StateBodyParser : public TcmdFramsParser {
 public:
  void clear() override { m_commands.clear(); }
  // One CmdEMONR per item, sorted by ascending GRP (a missing GRP counts as
  // 0; equal groups keep no defined order). Throws ldx::Exception
  // kFrameNotEmonr with the command library's code as sub-code.
  void build(const std::vector<Item>& items) override;

  const EmonrCommands& commands() const { return m_commands; }

  // clear, doParse and build over body[0, length).
  EmonrCommands parse(const uint8_t* body, int32_t length);

 private:
  EmonrCommands m_commands;
};

}  // namespace korvex::state
