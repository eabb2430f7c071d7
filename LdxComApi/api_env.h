// /api/env/: what the client talks to. A bare JSON object, never compressed:
//   {"applicationName":..,"applicationVersion":..,"company":"KORVEX"|
//    "TIRLO"|"Unknown","databaseVersion":<user_version>,"hostName":..,
//    "language":"JPN"|"ENG"|"Unknown"}
// (picojson's ascending key order). Failures: error_codes.h, 2012xx.
#pragma once

#include <string>

#include "LdxComApi/api_run_base.h"

namespace comapi {

class ApiEnv : public ApiRunBase {
 public:
  void DoRun() override;

  // The setting without the double quotes at its ends, in UTF-8. Throws the
  // missing / empty codes, or 1401 without a settings reader.
  std::string getApplicationName() const;
  std::string getApplicationVersion() const;

 private:
  std::string readSetting(const char16_t* key, int32_t missing, int32_t empty) const;

  int32_t database_version_ = -1;
};

}  // namespace comapi
