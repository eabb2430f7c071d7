/*
 * Refuses to send EMONR unless GRP is present and getInt reads it as an integer from 1 to 255;
 * absent and bad GRP throw different ArgExceptions.
 */
#include "LdxKestrel/com/cmd_emonr.h"

namespace korvex::com::KestrelBM {

void CmdEMONR::checkSendParams() {
  const auto not_found = ArgException::NotFoundFunctor("EMONR.GRP", 0);
  const auto illegal = ArgException::IllegalValueFunctor("EMONR.GRP", 0);
  if (getSendPrms().count("GRP") == 0) throw not_found();
  auto group = getSendPrms().getInt("GRP");
  if (!group || *group < 1 || *group > 255) throw illegal();
}

}  // namespace korvex::com::KestrelBM
