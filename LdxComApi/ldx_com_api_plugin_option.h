// The settings the client API library reads when it is loaded: the shared
// plug-in settings and the two of the chart value API.
//
// Thread-safety: written once while the library is loaded, then only read
// (but for the count of running forwards, which is atomic).
#pragma once

#include <cstdint>

#include "LdxComApi/apiChart/chart_data_key.h"
#include "LdxComApi/apiDelegate/forward_settings.h"
#include "ldx/plugin/options/plugin_option.h"

namespace comapi {

class LdxComApiPluginOption : public ldx::PluginOption {
 public:
  // Seconds a chart value or latest-information run may take
  // (ChartValueApi-Timeout, 1 to 600; Plugin-Timeout when not set).
  int32_t chartValueTimeout() const { return chart_value_timeout_; }
  // Default sample limit of the chart value API (ChartValueApi-Limit,
  // required, at least 1000).
  int32_t chartValueLimit() const { return chart_value_limit_; }
  // The key pair of the chart continuation key (LdxComApi-ChartKey1 and
  // LdxComApi-ChartKey2, UTF-8; "wofyq" and "jubro" when not set).
  const ChartKeyPair& chartKeyPair() const { return chart_key_pair_; }
  // Where /api/get/ and /api/post/ may go (LdxComApi-ForwardHosts,
  // LdxComApi-ForwardCaFile; no hosts when not set), and how many at once.
  const ForwardSettings& forwardSettings() const { return forward_settings_; }
  // The forwards running now, shared by every request of the library.
  ForwardSlots& forwardSlots() const { return forward_slots_; }

 protected:
  // Throws ldx::Exception 201300 to 201303 (error_codes.h) or 1401.
  void load() override;

 private:
  int32_t chart_value_timeout_ = 0;
  int32_t chart_value_limit_ = 0;
  ChartKeyPair chart_key_pair_;
  ForwardSettings forward_settings_;
  mutable ForwardSlots forward_slots_;
};

}  // namespace comapi
