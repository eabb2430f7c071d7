// RegInfoV2Parser: the incremental parser of a version-2 registration image.
//
// Bytes arrive in chunks (RSETF answers); parse() appends them and takes
// blocks from the front while whole blocks are there, in the order of the
// stream: the header; then per group the group block, its repeaters and its
// remote units, as many as the blocks' own counts say. The state tells the
// caller what happened (RegInfoParser::PARSE_RESULT): 3 asks for more bytes
// and keeps everything read so far; 5 means the tree under getHeader() is
// complete. A block of the wrong kind (1) has been consumed and is dropped;
// a block of unknown type (4) has not and stops every later run.
//
// Not synchronised: one parser belongs to one command of one request. The
// header handed out may outlive the parser.
#pragma once

#include <memory>

#include "LdxKestrel/com/reg_info_v2_blocks.h"
#include "LdxKestrel/com/reg_info_v2_remote_units.h"

namespace korvex::com::KestrelB {

class RegInfoV2Parser : public Kestrel::RegInfoParser {
 public:
  int getState() const override { return m_state; }
  void reset() override;
  // Throws ComLibException kRegInfoStructure for a block whose size is not
  // its kind's fixed length (for PipitE: 160 with the extended flag of byte
  // 5 set, 96 with it clear), leaving the pending bytes as they were; the
  // parser is then unusable until reset(). So every tree it completes gives
  // back, through image(), bytes that parse to the same tree.
  void parse(const Bytes& data) override;
  Bytes getRegInfo() const override;

  // The root of the parsed tree; read it only when getState() is 5.
  const std::shared_ptr<RegInfoV2Header>& getHeader() const { return m_header; }

 private:
  // A block result or the PARSE_RESULT that ended the step.
  struct Taken {
    std::shared_ptr<Kestrel::RegInfoBlock> block;
    int result = kParsing;
  };
  Taken makeBlock();
  int parseHeader();
  int parseGroup();
  int parseRepeater();
  int parseRemoteUnit();

  Bytes m_pending;
  int m_step = 0;
  int m_state = kParsing;
  std::shared_ptr<RegInfoV2Header> m_header;
};

}  // namespace korvex::com::KestrelB
