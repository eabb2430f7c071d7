/*
 * Parses a version-2 registration image that arrives in pieces. parse appends the bytes to
 * m_pending and runs one step at a time: the header, then for each group its block, its repeaters
 * and its remote units, until the header's group count is reached. Each step takes one block off
 * the front of m_pending through makeBlock or moves on to the next step. A step that lacks bytes
 * stops the run with kNeedMore, and the next parse call resumes at that step. An unexpected or
 * unknown block stops it with kWrongKind or kUnknownType. getRegInfo serialises the tree under
 * m_header once the parse is complete.
 */
#include "LdxKestrel/com/reg_info_v2_parser.h"

#include "LdxKestrel/com/com_lib_exception.h"
#include "LdxKestrel/com/error_codes.h"

namespace korvex::com::KestrelB {
namespace {

enum Step { kHeaderStep = 0, kGroupStep = 1, kRepeaterStep = 2, kRemoteUnitStep = 3, kEndStep = 4 };
constexpr size_t kBlockHeadBytes = 3;

[[noreturn]] void Structure() { throw ComLibException(kRegInfoStructure, 0); }

std::shared_ptr<Kestrel::RegInfoBlock> NewBlock(uint8_t type) {
  switch (type) {
    case kHeaderType: return std::make_shared<RegInfoV2Header>();
    case kGroupType: return std::make_shared<RegInfoV2Group>();
    case kRepeaterType: return std::make_shared<RegInfoV2Repeater>();
    case kPipitPType: return std::make_shared<RegInfoV2RemoteUnitPipitP>();
    case kPipitEType: return std::make_shared<RegInfoV2RemoteUnitPipitE>();
    case kPipitNType: return std::make_shared<RegInfoV2RemoteUnitPipitN>();
    case kPipitMType: return std::make_shared<RegInfoV2RemoteUnitPipitM>();
    case kPipitAType: return std::make_shared<RegInfoV2RemoteUnitPipitA>();
  }
  return nullptr;
}

// The size a block must declare so that its image() gives back the bytes it
// was read from: its kind's fixed length, and for PipitE the length of the
// form its byte 5 claims. Any other size would be written back under a
// length that no longer matches, and the stored image would not parse.
bool SizeFitsImage(const Kestrel::RegInfoBlock& block, size_t size, const Bytes& pending) {
  // Example: a group that declares size 48 passes, and one that declares 47 or 64 fails.
  if (block.type() != kPipitEType) return size == block.bytes().size();
  if (size != RegInfoV2RemoteUnit::kLength && size != RegInfoV2RemoteUnitPipitE::kExtendedLength)
    return false;
  // Bit 0x20 of the pending block's byte 5 selects the extended form, so the declared size and
  // that bit must agree.
  const bool extended = (pending[5] & 0x20) != 0;
  return extended == (size == RegInfoV2RemoteUnitPipitE::kExtendedLength);
}

}  // namespace

void RegInfoV2Parser::reset() {
  m_pending.clear();
  m_step = kHeaderStep;
  m_state = kParsing;
  m_header.reset();
}

void RegInfoV2Parser::parse(const Bytes& data) {
  m_pending.insert(m_pending.end(), data.begin(), data.end());
  // Resetting the state lets a run that stopped at kNeedMore continue at the step it had reached.
  // After kComplete the step is kEndStep, so new bytes stay pending and are never read.
  m_state = kParsing;
  // Every step either ends the run, consumes a block or moves to a later
  // step, and the counts that bound the blocks are single bytes, so the
  // loop ends.
  while (m_state == kParsing) {
    switch (m_step) {
      case kHeaderStep: m_state = parseHeader(); break;
      case kGroupStep: m_state = parseGroup(); break;
      case kRepeaterStep: m_state = parseRepeater(); break;
      case kRemoteUnitStep: m_state = parseRemoteUnit(); break;
      default: m_state = kComplete; break;
    }
  }
}

Bytes RegInfoV2Parser::getRegInfo() const {
  if (m_state != kComplete || !m_header) return Bytes();
  return m_header->image();
}

RegInfoV2Parser::Taken RegInfoV2Parser::makeBlock() {
  // Nothing is consumed until the whole block is pending: with 10 bytes pending and a declared
  // size of 16, the bytes stay and the run stops with kNeedMore.
  if (m_pending.size() < kBlockHeadBytes) return {nullptr, kNeedMore};
  const size_t size = m_pending[0] | (m_pending[1] << 8);
  if (m_pending.size() < size) return {nullptr, kNeedMore};
  auto block = NewBlock(m_pending[2]);
  if (!block) return {nullptr, kUnknownType};
  if (!SizeFitsImage(*block, size, m_pending)) Structure();
  std::copy(m_pending.begin(), m_pending.begin() + size, block->bytes().begin());
  m_pending.erase(m_pending.begin(), m_pending.begin() + size);
  return {std::move(block), kParsing};
}

int RegInfoV2Parser::parseHeader() {
  if (m_step != kHeaderStep || m_header) Structure();
  Taken taken = makeBlock();
  if (!taken.block) return taken.result;
  auto header = std::dynamic_pointer_cast<RegInfoV2Header>(taken.block);
  if (!header) return kWrongKind;
  m_header = std::move(header);
  m_step = kGroupStep;
  return kParsing;
}

int RegInfoV2Parser::parseGroup() {
  if (!m_header) Structure();
  // A header with a group count of 0 goes straight to the end step.
  if (m_header->groupCount() == m_header->groups().size()) {
    m_step = kEndStep;
    return kParsing;
  }
  Taken taken = makeBlock();
  if (!taken.block) return taken.result;
  auto group = std::dynamic_pointer_cast<RegInfoV2Group>(taken.block);
  if (!group) return kWrongKind;
  m_header->groups().push_back(std::move(group));
  m_step = kRepeaterStep;
  return kParsing;
}

int RegInfoV2Parser::parseRepeater() {
  if (m_step != kRepeaterStep || !m_header || m_header->groups().empty()) Structure();
  RegInfoV2Group& group = *m_header->groups().back();
  // Returning kParsing after each repeater brings the loop back here, so the count is checked
  // before every block.
  if (group.repeaterCount() == group.repeaters().size()) {
    m_step = kRemoteUnitStep;
    return kParsing;
  }
  Taken taken = makeBlock();
  if (!taken.block) return taken.result;
  auto repeater = std::dynamic_pointer_cast<RegInfoV2Repeater>(taken.block);
  if (!repeater) return kWrongKind;
  group.repeaters().push_back(std::move(repeater));
  return kParsing;
}

int RegInfoV2Parser::parseRemoteUnit() {
  if (m_step != kRemoteUnitStep || !m_header || m_header->groups().empty()) Structure();
  RegInfoV2Group& group = *m_header->groups().back();
  if (group.remoteUnitCount() == group.remoteUnits().size()) {
    // Back to the group step, which reads the next group block or, once all groups are in, ends
    // the parse.
    m_step = kGroupStep;
    return kParsing;
  }
  Taken taken = makeBlock();
  if (!taken.block) return taken.result;
  auto unit = std::dynamic_pointer_cast<RegInfoV2RemoteUnit>(taken.block);
  if (!unit) return kWrongKind;
  group.remoteUnits().push_back(std::move(unit));
  return kParsing;
}

}  // namespace korvex::com::KestrelB
