// Request type 1, postRecordedData: a base unit posts the recorded values of
// one remote unit (a recorded-data document), or announces a transfer (a
// push document). Samples are answered at once; the body is saved as a file
// when configured; the records go to RecUpdateDB.
#pragma once

#include <string>

#include "LdxKestrel/frame/api_device.h"
#include "LdxKestrel/rec/rec_body_parser.h"

class ApiPostRecordedData : public ApiDevice {
 public:
  using ApiDevice::ApiDevice;

  // The saved file's path: inside LdxKestrel-RecDir (and its "%08X" folder of
  // the serial when LdxKestrel-RecSeparateSerial is on), under the
  // document's name when it is a plain, safe file name, else under
  // "<unit name>_<local time>.qsz" (".wvz" for a push document) with unsafe
  // characters (and a leading dot) replaced by '_'. When that file exists
  // the save gives the new one a unique name (korvex::SaveDeviceFile).
  static std::string makeFileName(const LdxKestrelPluginOption& option,
                                  const RecBodyParser& body, int64_t startTime);
  // True for 1-200 bytes without control characters or / \ : * ? " < > |,
  // not starting with a dot.
  static bool isSafeFileName(const std::string& name);

 protected:
  void doRun() override;

 private:
  void saveFile(const RecBodyParser& body);
  std::u16string makeResultText(const RecBodyParser& body);
};
