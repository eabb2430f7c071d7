// A posted settings body of a base unit: the frame-sequence parser, the
// registration chunks it checks, and the settings factory that reads every
// frame (the registration image included).
#include "LdxKestrel/com/com_lib_exception.h"
#include "LdxKestrel/settings/kestrel_bw_settings_factory.h"
#include "fuzz/fuzz_input.h"
#include "ldx/core/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(INT32_MAX)) return 0;
  KestrelBWSettingsFactory factory;
  try {
    factory.read(data, static_cast<int32_t>(size));
  } catch (const ldx::Exception&) {
  } catch (const korvex::com::ComLibException&) {
  }
  return 0;
}
