// Tcmd: the frame-based command from which every base-unit command derives,
// and the static Tcmd frame codec (layout in tcmd_frame_format.h).
//
// A Tcmd holds a name ("ELOGS", "RSETF", ...), the parameters to send, the
// parameters received in the last answer and the answer's status pair: the
// two numbers of its STATUS parameter; (2, 0) is the generic success.
// Copy construction and copy assignment copy exactly the six Tcmd fields;
// the fields of a subclass are not part of a copy made through Tcmd.
//
// JSON form: {"cmd": name, "sprms": {key: [byte, ...]}, "rprms": {...}}.
//
// Not synchronised: one command belongs to one request.
#pragma once

#include <picojson.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "LdxKestrel/com/com_lib_exception.h"
#include "LdxKestrel/com/icmd.h"
#include "LdxKestrel/com/tcmd_prms.h"

namespace korvex::com {

class Tcmd : public Icmd {
 public:
  using StatusPair = std::pair<uint16_t, uint16_t>;

  explicit Tcmd(const std::string& name);
  Tcmd(const Tcmd&) = default;
  Tcmd& operator=(const Tcmd&) = default;
  ~Tcmd() override = default;

  // --- Frame codec (no member state). ---

  // Checks that `frame` is exactly one complete frame and gives the payload's
  // (begin, end) offsets. Throws factory(kind) on failure; see
  // tcmd_frame_format.h for the kinds.
  static std::pair<int, int> extractTcmdPrmsFrame(std::span<const uint8_t> frame,
                                                  const ErrorFactory& factory);

  // Splits frame[range.first, range.second) into the command name and its
  // parameters. `params` is cleared first; on failure (factory(kind) is
  // thrown) `name` and `params` hold what was read so far. A later
  // parameter replaces an earlier one of the same key.
  static void parseTcmdPrmsFrame(std::span<const uint8_t> frame, std::pair<int, int> range,
                                 std::string& name, TcmdPrms& params,
                                 const ErrorFactory& factory);

  // The width-'2' frame of name and params, parameters in map order.
  // Throws ComLibException kCmdFrameTooLong when a value or the payload is
  // longer than the 16-bit length fields can hold.
  // REQUIRES: name holds no ':' and no zero byte; no key holds '=' or a
  // zero byte (they would read back differently).
  static std::vector<uint8_t> makeTcmdPrmsFrame(const std::string& name, const TcmdPrms& params);

  // --- Command operations. ---

  // Clears the received parameters and the status pair.
  void reset() override;
  // makeTcmdPrmsFrame of name and send parameters.
  std::vector<uint8_t> makeFrame(State state) override;
  // Reads an answer frame into the received parameters and the status.
  // Throws ComLibException: kCmdFrameError, kCmdPayloadError,
  // kCmdStatusError (sub-code: the failure kind) or kCmdNameMismatch. The
  // received parameters then hold what was parsed before the failure.
  void parseFrame(State state, std::span<const uint8_t> frame) override;

  virtual std::string getName() const { return m_name; }
  virtual picojson::value toJson() const;
  // Reads the JSON form: merges "sprms"/"rprms" into the parameter maps and
  // re-reads the status when STATUS is present. 0 on success, else a code
  // of error_codes.h (kJson*); what was stored before a failure stays.
  virtual int fromJson(const picojson::value& json);

  const TcmdPrms& getSendPrms() const { return m_sendPrms; }
  TcmdPrms& getSendPrms() { return m_sendPrms; }
  const TcmdPrms& getRecvPrms() const { return m_recvPrms; }
  TcmdPrms& getRecvPrms() { return m_recvPrms; }
  StatusPair getStatus() const { return m_status; }

 protected:
  // The generic success rule: status (2, 0).
  bool isStatusSuccess() const { return m_status == StatusPair{2, 0}; }
  // Reads the status pair from the received STATUS; throws what factory
  // makes of the failure kind.
  void readStatus(const ErrorFactory& factory);
  // Reader helpers of the concrete commands: the received parameter as
  // getString's text ("" when absent) or as getInt's number (0 when absent
  // or not a decimal number).
  std::string recvText(const std::string& key) const;
  int32_t recvNumber(const std::string& key) const;
  // The JSON form with `recv` in place of the received parameters.
  picojson::value toJsonWith(const TcmdPrms& recv) const;

  uint16_t m_state = 1;
  uint16_t m_timeout = 5000;
  TcmdPrms m_sendPrms;
  TcmdPrms m_recvPrms;
  std::string m_name;
  StatusPair m_status{0, 0};
};

}  // namespace korvex::com
