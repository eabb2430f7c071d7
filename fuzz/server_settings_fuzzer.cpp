// The server settings record (address and port the host listens on, a
// 512-byte file the manager writes) and the --listen option.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fuzz/fuzz_input.h"
#include "ldx/core/server_settings_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One file in memory for every input, removed when the run ends.
  static const struct TempFile {
    TempFile() {
      char name[] = "/dev/shm/fuzz-server-settings-XXXXXX";
      int fd = mkstemp(name);
      if (fd >= 0) close(fd);
      path = name;
    }
    ~TempFile() { unlink(path.c_str()); }
    std::string path;
  } temp;
  const std::string& path = temp.path;
  if (FILE* file = fopen(path.c_str(), "wb")) {
    fwrite(data, 1, size, file);
    fclose(file);
    ldx::ListenEndpoint endpoint;
    std::string error;
    (void)ldx::ReadServerSettingsRecord(path, &endpoint, &error);
  }
  ldx::ListenEndpoint endpoint;
  (void)ldx::ParseListenOption(std::string(fuzz::AsText(data, size)), &endpoint);
  return 0;
}
