// The notification settings file (scrambled JSON, or an older binary
// record), as the manager and the plug-ins load it.
#include "fuzz/fuzz_input.h"
#include "ldx/core/notification_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ldx::NotificationSettings settings;
  if (settings.load(std::span<const uint8_t>(data, size)) == 0) {
    // What was loaded saves and loads back the same.
    std::vector<uint8_t> bytes;
    if (settings.toBytes(bytes) == 0) {
      ldx::NotificationSettings again;
      if (again.load(bytes) != 0 || !(again == settings)) __builtin_trap();
    }
  }
  return 0;
}
