/*
 * Handles command 4, in which a network logger uploads its settings block. Run reads the posted
 * part and builds a block reader whose layout and expected length follow the model code of the
 * request serial. It then rejects firmware older than the block serial's model allows, and only
 * after that hands the block to C4RunUpdateDatabase for storage. The failure key is set first and
 * replaced by the success key and status 0 only after every step has returned, so a throw anywhere
 * leaves the failure key in the reply.
 */
#include "LdxFinchw/c4_run.h"

#include <climits>
#include <cmath>

#include "LdxFinchw/c4_run_update_database.h"
#include "LdxFinchw/error_codes.h"
#include "LdxFinchw/plugin_option.h"
#include "ldx/core/format.h"
#include "ldx/plugin/base/code_page.h"
#include "ldx/plugin/base/errors.h"
#include "ldx/plugin/base/number_text.h"
#include "ldx/plugin/db/lent_connection.h"
#include "ldx/plugin/db/model_code.h"
#include "ldx/plugin/options/error_codes.h"

namespace LdxFinchw {
namespace {

// The lowest firmware (hundredths) a model accepts; none: no check.
std::optional<int32_t> LowestFirmware(uint32_t model) {
  // Example: model 29 needs 114 hundredths, so firmware "1.13" (113) is rejected and "1.14"
  // passes. A model outside these ranges gets none, and CheckFirmware then skips the check.
  if ((model >= 9 && model <= 14) || (model >= 26 && model <= 28)) return 100;
  if (model == 29 || model == 30) return 114;
  if (model == 31) return 6;
  return std::nullopt;
}

}  // namespace

void C4Run::Run(CommandReply& reply) {
  reply.messageKey = "LdxFinchw.C4.failure";
  (void)ReadPostedPart();
  // The order matters. A wrong length throws before anything is read, and an old firmware throws
  // before the database is touched, so a rejected upload writes nothing.
  const std::shared_ptr<IC4Data> data = MakeC4Data(runPrm, reply);
  CheckFirmware(*data, reply);
  DoUpdateSettingsDB(runPrm, *data);
  reply.status = 0;
  reply.messageKey = "LdxFinchw.C4.success";
  SetReply(reply, SuccessLine(4));
}

std::shared_ptr<IC4Data> C4Run::MakeC4Data(const RunPrm& prm, CommandReply& reply) {
  const uint32_t model = korvex::ModelCodeFromSerial(prm.serial);
  std::shared_ptr<IC4Data> data;
  size_t length = 0;
  int32_t code = 0;
  // Models 26-28 and the default branch expect the same byte count but report different codes on a
  // mismatch.
  if (model >= 26 && model <= 28) {
    length = C4Data::kSize + 2;
    code = error::kC4LengthFinchb;
  } else if (model >= 29 && model <= 31) {
    length = C4DataFinchA::kSize + 2;
    code = error::kC4LengthFinchA;
  } else {
    length = C4Data::kSize + 2;
    code = error::kC4Length;
  }
  // The last two bytes are the CR LF kept before the multipart delimiter.
  if (prm.payloadEnd - prm.payloadBegin != static_cast<std::ptrdiff_t>(length)) {
    throw ldx::Exception(code, 0);
  }
  // The reader type follows the same ranges as the length check. Models 26-28 get C4DataFinchb,
  // although their length came from C4Data::kSize.
  if (model >= 26 && model <= 28) {
    data = std::make_shared<C4DataFinchb>();
  } else if (model >= 29 && model <= 31) {
    data = std::make_shared<C4DataFinchA>();
  } else {
    data = std::make_shared<C4Data>();
  }
  // Passing end - 2 drops the trailing CR LF, so the reader is given exactly kSize bytes.
  data->Load(prm.payloadBegin, prm.payloadEnd - 2);
  reply.serial = data->Serial();
  reply.deviceName = data->LoggerNameW();
  return data;
}

std::optional<int32_t> C4Run::FirmwareHundredths(const std::string& text) {
  if (!korvex::IsDecimalNumber(text)) return std::nullopt;
  // Read as a decimal number whatever the process locale.
  const double value =
      std::round(korvex::ToDouble(korvex::ToWide(text, korvex::kCodePageAnsi)) * 100.0);
  // Example: "1.125" gives 112.5, which rounds to 113. A non-finite or out-of-range value becomes
  // INT32_MIN, which is below every lowest firmware, so any model with a lowest rejects it.
  if (!std::isfinite(value) || value < INT32_MIN || value > INT32_MAX) return INT32_MIN;
  return static_cast<int32_t>(value);
}

void C4Run::CheckFirmware(const IC4Data& data, CommandReply& reply) const {
  const std::string text = data.FirmVersion();
  const std::optional<int32_t> version = FirmwareHundredths(text);
  // Text that is no decimal number skips the firmware check entirely.
  if (!version) return;
  // The model here comes from the block's own serial, not from the request serial that chose the
  // layout.
  const std::optional<int32_t> lowest = LowestFirmware(korvex::ModelCodeFromSerial(data.Serial()));
  if (!lowest || *version >= *lowest) return;
  // The flag is cleared before the throw, so the reply carries it off along with the firmware
  // error.
  reply.logFailure = false;
  throw ldx::ApiErrorException(error::kC4Firmware,
                               korvex::FormatW(GetText("LdxFinchw.err.unsupportedFirmwareVersion"),
                                               korvex::ToWide(text, korvex::kCodePageAnsi)));
}

void C4Run::DoUpdateSettingsDB(const RunPrm& prm, const IC4Data& data) {
  KxLodestarPlugin::IHost* host = prm.option != nullptr ? prm.option->host() : nullptr;
  C4RunUpdateDatabase().Run(ldx::Database::LentConnection(host), prm, data);
}

}  // namespace LdxFinchw
