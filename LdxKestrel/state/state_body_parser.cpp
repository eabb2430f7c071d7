/*
 * Turns the items that doParse splits out of a body into EMONR commands ordered by group number.
 * parse runs clear, doParse and build in that order, so each call starts from an empty list.
 */
#include "LdxKestrel/state/state_body_parser.h"

#include <algorithm>
#include <span>

#include "LdxKestrel/com/com_lib_exception.h"
#include "LdxKestrel/state/error_codes.h"
#include "ldx/core/exception.h"

namespace korvex::state {

void StateBodyParser::build(const std::vector<Item>& items) {
  for (const Item& item : items) {
    auto command = std::make_shared<korvex::com::KestrelBM::CmdEMONR>();
    try {
      command->parseFrame(korvex::com::Icmd::kFirstRequest,
                          std::span<const uint8_t>(item.begin, item.end));
    } catch (const korvex::com::ComLibException& e) {
      // Every malformed frame surfaces as kFrameNotEmonr, with the command library's code kept as
      // the sub-code.
      throw ldx::Exception(kFrameNotEmonr, e.m_code);
    }
    m_commands.push_back(std::move(command));
  }
  std::stable_sort(m_commands.begin(), m_commands.end(),
                   [](const auto& a, const auto& b) { return a->getGroup() < b->getGroup(); });
}

EmonrCommands StateBodyParser::parse(const uint8_t* body, int32_t length) {
  clear();
  build(doParse(body, length));
  // Returns a copy of the vector; the shared pointers in it still point to the same commands.
  return m_commands;
}

}  // namespace korvex::state
