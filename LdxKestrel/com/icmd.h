// Icmd: a command of a base unit as an exchange of request and answer frames.
//
// A command holds what it sends and what it received, writes its request
// frame, reads an answer frame and says whether the exchange needs another
// request. The server only reads posted answers (parseFrame, isSuccess);
// the sending side exists for the same classes but no request of the server
// drives it. One object belongs to one request and its thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvex::com {

class Icmd {
 public:
  // Position of a request within an exchange.
  enum State : int {
    kFirstRequest = 0,
    kFollowUpRequest = 1,
  };

  virtual ~Icmd() = default;

  // Throws ArgException when the send parameters are missing or malformed.
  virtual void checkSendParams() {}
  // Prepares a new exchange.
  virtual void reset() {}
  // Called once an answer has been read.
  virtual void afterAnswer() {}
  // The request frame for `state`.
  virtual std::vector<uint8_t> makeFrame(State state) {
    (void)state;
    return {};
  }
  // Reads one answer frame; throws ComLibException when it is malformed.
  virtual void parseFrame(State state, std::span<const uint8_t> frame) {
    (void)state;
    (void)frame;
  }
  virtual bool queryFlag() const { return false; }
  // True when the exchange needs another request.
  virtual bool hasNext(State state) const {
    (void)state;
    return false;
  }
  virtual int getCommandValue(State state) const {
    (void)state;
    return 0;
  }
  // Milliseconds to wait for an answer.
  virtual int getTimeout(State state) const {
    (void)state;
    return 5000;
  }
  virtual bool isSuccess() const { return false; }
};

}  // namespace korvex::com
