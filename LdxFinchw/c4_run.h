// Command 4: a network logger uploads its settings block. The block's form
// follows the head serial's model; its firmware must be recent enough for
// the block serial's model; then the settings store writes it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "LdxFinchw/c4_data.h"
#include "LdxFinchw/run_base.h"

namespace LdxFinchw {

class C4Run : public RunBase {
 public:
  void Run(CommandReply& reply) override;

  // The loaded block reader; names the block's serial and logger in
  // `reply`. Throws 101400/101401/101403 for a wrong payload length and the
  // reader's codes.
  static std::shared_ptr<IC4Data> MakeC4Data(const RunPrm& prm, CommandReply& reply);
  // Throws ldx::ApiErrorException 101410 (and clears reply.logFailure) when
  // the firmware is below the lowest the block serial's model accepts.
  void CheckFirmware(const IC4Data& data, CommandReply& reply) const;
  // The firmware text as hundredths: rounded half away from zero, and
  // -2147483648 outside the 32-bit range; none when the text is no decimal
  // number.
  static std::optional<int32_t> FirmwareHundredths(const std::string& text);

 protected:
  void DoUpdateSettingsDB(const RunPrm& prm, const IC4Data& data);
};

}  // namespace LdxFinchw
