// TcmdFramsParser: splits a request body made of Tcmd frames.
//
// The bodies of the postSettings and postState requests are width-'2' Tcmd
// frames, possibly separated by white space (TAB, LF, CR, blank). doParse
// finds each frame and its command name and checks that the RSETF frames
// carry one gap-free sequence of registration chunks (OFFSET equal to the
// DATA bytes before it); a subclass then builds its objects from the items.
// Checksums are not verified here: the commands that read the frames do.
//
// Items point into the caller's body and are valid while it stays
// unchanged. A parser keeps no state between calls; one object serves one
// request: clear(), doParse(), build().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Named without a namespace, as its subclasses in the request handlers know
// it.
class TcmdFramsParser {
 public:
  struct Item {
    const uint8_t* begin = nullptr;  // the frame's 'T'
    const uint8_t* end = nullptr;    // just past its checksum
    std::string name;                // payload bytes before the first ':'
  };

  virtual ~TcmdFramsParser() = default;

  // Drops what a previous build produced.
  virtual void clear() = 0;
  // The frames of body[0, length) in body order. Throws ldx::Exception:
  // kFramsNullBody, kFramsEmptyBody, kFramsShortFrame, kFramsNotWidth2,
  // kFramsFramePastEnd, kFramsNoName, and for RSETF frames
  // kFramsRsetfPayload (sub-code: the payload failure kind),
  // kFramsRsetfOffset, kFramsRsetfData, kFramsRsetfGap. No partial result.
  virtual std::vector<Item> doParse(const uint8_t* body, int32_t length);
  // Turns the items into the subclass's objects.
  virtual void build(const std::vector<Item>& items) = 0;
};
