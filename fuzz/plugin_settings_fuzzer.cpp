// PluginSettings.txt as the host reads it: key=value lines, the document
// placeholder expanded, each value looked up by its key.
#include "HttpLodes/plugin_settings.h"
#include "fuzz/fuzz_input.h"
#include "ldx/core/key_value_file.h"
#include "platform/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ldx::KeyValueLines lines = ldx::ParseKeyValueLines(fuzz::AsText(data, size));
  httplodes::PluginSettings settings(lines, "/home/user/Documents/Company");
  for (const auto& [key, value] : lines) {
    // Every key is found again (a plug-in asks by a text without NUL).
    if (key.find('\0') != std::string::npos) continue;
    if (settings.GetValue(platform::Utf8ToUtf16(key).c_str()) == nullptr) __builtin_trap();
  }
  return 0;
}
