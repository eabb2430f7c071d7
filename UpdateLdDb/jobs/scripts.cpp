/*
 * Copies a built-in script by number; a missing or empty script gives false.
 */
#include "UpdateLdDb/jobs/scripts.h"

namespace updldb {

bool LoadScript(int number, std::string* out) {
  const std::optional<std::string_view> script = EmbeddedScript(number);
  if (!script || script->empty()) return false;
  out->assign(*script);
  return true;
}

}  // namespace updldb
