// CmdRSETF: the chunked read of a base unit's registration image.
//
// Each request names the byte offset reached so far (OFFSET, with SIZE
// bytes asked for); each answer's DATA is the next chunk and goes to a
// registration parser (RegInfoV2Parser). The first accepted chunk must be
// able to start a version-2 image; a chunk that cannot is ignored. The
// parser is shared with callers, who take the header from it once its state
// is 5 (complete).
//
// Not synchronised: one command belongs to one request.
#pragma once

#include <memory>

#include "LdxKestrel/com/reg_info_block.h"
#include "LdxKestrel/com/tcmd.h"

namespace korvex::com::KestrelBM {

class CmdRSETF : public Tcmd {
 public:
  CmdRSETF() : Tcmd("RSETF") {}

  // SIZE defaults to "1024" (an existing SIZE is kept); drops the parser and
  // the byte count. Received parameters and status stay.
  void reset() override;
  // OFFSET = the byte count so far, then the Tcmd frame.
  std::vector<uint8_t> makeFrame(State state) override;
  // Tcmd::parseFrame, then feeds a received DATA whatever the status.
  // Besides Tcmd's failures, a malformed block in the image throws the
  // parser's ComLibException.
  void parseFrame(State state, std::span<const uint8_t> frame) override;
  // No for status (2, 1); else yes while the parser waits inside a block.
  bool hasNext(State state) const override;
  int getCommandValue(State state) const override {
    (void)state;
    return 1;
  }
  bool isSuccess() const override { return isStatusSuccess(); }
  // With a parser, DATA is written as the parser's image (empty until
  // complete).
  picojson::value toJson() const override;
  // Tcmd::fromJson, then the whole image in DATA goes to a new parser. A
  // malformed image is answered with the parser's code (kRegInfoStructure)
  // and leaves no parser; nothing is thrown.
  int fromJson(const picojson::value& json) override;

  // Hands a chunk to the parser, making one when the chunk can start a
  // version-2 image (at least 16 bytes, byte 2 = 251, byte 15 = 2).
  void feedRegInfo(const Bytes& chunk);

  // Empty until a chunk was accepted.
  const std::shared_ptr<Kestrel::RegInfoParser>& getParser() const { return m_parser; }
  uint32_t getReceived() const { return m_received; }

 private:
  std::shared_ptr<Kestrel::RegInfoParser> m_parser;
  uint32_t m_received = 0;
};

}  // namespace korvex::com::KestrelBM
