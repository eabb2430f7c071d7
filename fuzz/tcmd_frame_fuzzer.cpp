// One command frame of a base unit: the frame reader, the parameter
// reader, and an answer read into a command.
#include "LdxKestrel/com/com_lib_exception.h"
#include "LdxKestrel/com/tcmd.h"
#include "fuzz/fuzz_input.h"

using korvex::com::ComLibException;
using korvex::com::Tcmd;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> frame(data, size);
  auto factory = [](int kind) { return ComLibException(100, kind); };
  try {
    auto range = Tcmd::extractTcmdPrmsFrame(frame, factory);
    std::string name;
    korvex::com::TcmdPrms params;
    Tcmd::parseTcmdPrmsFrame(frame, range, name, params, factory);
    // What was read writes back to a frame that reads the same.
    if (name.find(':') == std::string::npos && name.find('\0') == std::string::npos) {
      bool writable = true;
      for (const auto& [key, value] : params) {
        writable = writable && key.find('=') == std::string::npos &&
                   key.find('\0') == std::string::npos;
      }
      if (writable) {
        std::vector<uint8_t> again = Tcmd::makeTcmdPrmsFrame(name, params);
        std::string name2;
        korvex::com::TcmdPrms params2;
        Tcmd::parseTcmdPrmsFrame(again, Tcmd::extractTcmdPrmsFrame(again, factory), name2,
                                 params2, factory);
        if (name2 != name || params2 != params) __builtin_trap();
      }
    }
  } catch (const ComLibException&) {
  }
  try {
    Tcmd command(size > 0 && data[0] == 'T' ? "ELOGS" : "RSETF");
    command.parseFrame(korvex::com::Icmd::State{}, frame);
  } catch (const ComLibException&) {
  }
  return 0;
}
