/*
 * Reads the library's settings from the host's when it is loaded: the chart timeout and the sample
 * limit are checked and throw ldx::Exception when unusable, while key halves, forward hosts, CA
 * file and slot count are optional and keep their defaults.
 */
#include "LdxComApi/ldx_com_api_plugin_option.h"

#include <algorithm>

#include "LdxComApi/error_codes.h"
#include "ldx/core/exception.h"
#include "platform/utf.h"

namespace comapi {

void LdxComApiPluginOption::load() {
  // The general plug-in timeout is the fallback, replaced only when ChartValueApi-Timeout reads as
  // a number.
  chart_value_timeout_ = timeoutSeconds();
  int32_t value = 0;
  switch (getInt(settings(), u"ChartValueApi-Timeout", value)) {
    case 0:
      if (value < 1 || value > 600) throw ldx::Exception(error::kChartValueTimeoutRange, 0);
      chart_value_timeout_ = value;
      break;
    case 2:
      throw ldx::Exception(error::kChartValueTimeoutNotNumber, 0);
    default:
      break;  // not set: Plugin-Timeout applies
  }

  // Absent and not-a-number alike count as missing here.
  if (getInt(settings(), u"ChartValueApi-Limit", value) != 0) {
    throw ldx::Exception(error::kChartValueLimitMissing, 0);
  }
  if (value < 1000) throw ldx::Exception(error::kChartValueLimitTooSmall, 0);
  chart_value_limit_ = value;

  if (auto key = this->value(u"LdxComApi-ChartKey1")) {
    chart_key_pair_.first = platform::Utf16ToUtf8(*key);
  }
  if (auto key = this->value(u"LdxComApi-ChartKey2")) {
    chart_key_pair_.second = platform::Utf16ToUtf8(*key);
  }

  forward_settings_ = {};
  if (auto hosts = this->value(u"LdxComApi-ForwardHosts")) {
    forward_settings_.hosts = ParseForwardHosts(platform::Utf16ToUtf8(*hosts));
  }
  if (auto ca_file = this->value(u"LdxComApi-ForwardCaFile")) {
    forward_settings_.ca_file = platform::Utf16ToUtf8(*ca_file);
  }
  // The host's own value; one it does not give, or cannot be read, leaves
  // the default.
  if (getInt(settings(), u"HttpLodes-Workers", value) == 0 && value > 0) {
    // Half the host's workers, at least one: 8 workers give 4 slots, 1 gives 1.
    forward_settings_.slots = std::max<size_t>(1, static_cast<size_t>(value) / 2);
  }
}

}  // namespace comapi
