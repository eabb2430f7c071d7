// The router's reading of a request: the kind of client from its header
// section, and the credential redaction of the record it logs.
#include "Switchyard/request_redaction.h"
#include "Switchyard/switchyard_data_parser.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* begin = reinterpret_cast<const char*>(data);
  Switchyard::SwitchyardDataParser parser(begin, begin + size);
  (void)parser.GetLdxType();
  std::optional<std::string> redacted = Switchyard::RedactCredentials(fuzz::AsText(data, size));
  // Redacting again finds nothing new to hide.
  if (redacted && Switchyard::RedactCredentials(*redacted) != redacted) __builtin_trap();
  return 0;
}
