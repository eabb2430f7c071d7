// The device-information command API, the older interface that serves every
// path the URL table does not name. The command is a small JSON document in
// the body ({"cmd":"devinfo"|"dldata","conv":"act"|"raw","tempunit":"C"|"F",
// "param":{"dev","serial","group","name","warn"}}), read by CJsonParser;
// "devinfo" lists the latest state of the matching loggers' channels. The
// answer is a hand-laid document (dev_info_answer.cpp) for success and
// failure alike, never compressed; a failure is then raised as
// ldx::CustomApiResponseException so that the plug-in object keeps it.
//
// One object per request, on its thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "LdxComApi/api_run_base.h"

namespace comapi {

// One channel of one device, as the device query returns it.
struct DevInfoRow {
  int32_t device_id = 0;
  std::string serial;
  int32_t model_code = 0;
  int32_t dest_code = 0;
  std::string model;
  std::string group;
  std::string name;
  int32_t sensor_type = 0;
  int32_t time_diff = 0;
  int32_t std_bias = 0;
  int32_t dst_bias = 0;
  int32_t has_warning_setting = 0;
  int32_t has_pending_setting = 0;
  int32_t battery = 0;
  int64_t last_settings_date = 0;
  int32_t ch = 0;
  std::string ch_name;
  int32_t interval = 0;
  int32_t ch_type = 0;
  std::string warning_status;
  int32_t warn_type = 0;
  int64_t first_data_time = 0;
  int64_t last_data_time = 0;
  int32_t has_value = 0;
  int32_t raw_value = 0;
};

// The answer document for `code` (0: success, listing `rows`; else minus
// the code and no devices). `conversion` and `temp_unit` are the stored
// values of "conv" and "tempunit", quotes included.
std::string WriteDevInfoAnswer(int32_t code, const std::vector<DevInfoRow>& rows,
                               std::string_view conversion, std::string_view temp_unit);

// The items of a filter value: the texts between pairs of double quotes,
// empty ones left out ("\"a\"" gives a; "\"a\", \"b\"" gives a and b; a bare
// number gives none).
std::vector<std::string> splitQuoted(std::string_view value);

// The command document of a raw request: from the first "{" after the end
// of the header block to the last "}", a view into `request`. Throws 201060
// to 201062.
std::string_view extractCommandText(std::string_view request);

class ApiDevInfo : public ApiRunBase {
 public:
  void DoRun() override;

 private:
  void runCommand();
  int32_t runDevInfo(const class CJsonParser& parser);
  void queryDevices(const std::string& dev, const std::string& serial, const std::string& group,
                    const std::string& name, const std::string& warn);

  sqlite3* database_ = nullptr;
  std::string_view request_;  // the host's bytes, during DoRun
  std::string command_;
  std::string conversion_;
  std::string temp_unit_;
  std::vector<DevInfoRow> rows_;
};

}  // namespace comapi
