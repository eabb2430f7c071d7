// The handler of each request type, and of each path reached without
// X-Korvex-Request-Type. A type or path without an entry is refused by the
// factory (500107, 500108).
#include "LdxKestrel/frame/api_device.h"
#include "LdxKestrel/frame/api_factory.h"
#include "LdxKestrel/frame/api_post_settings.h"
#include "LdxKestrel/logs/log_handlers.h"
#include "LdxKestrel/moni/api_post_monitoring_data.h"
#include "LdxKestrel/rec/api_post_recorded_data.h"
#include "LdxKestrel/state/api_post_state.h"
#include "LdxKestrel/warn/api_post_warnings.h"

const std::vector<HandlerEntry>& HandlerTable() {
  static const std::vector<HandlerEntry> table = {
      {RequestType::kPostRecordedData, MakeHandler<ApiPostRecordedData>},
      {RequestType::kPostMonitoringData, MakeHandler<ApiPostMonitoringData>},
      {RequestType::kPostSettings, MakeHandler<ApiPostSettings>},
      {RequestType::kPostLogs, MakeHandler<ApiPostLogs>},
      {RequestType::kPostWarnings, MakeHandler<ApiPostWarnings>},
      {RequestType::kPostState, MakeHandler<ApiPostState>},
      {RequestType::kGetOperationRequest, MakeHandler<ApiGetOperationRequest>},
      {RequestType::kPostOperationResult, MakeHandler<ApiPostOperationResult>},
  };
  return table;
}

const std::vector<PathEntry>& PathTable() {
  static const std::vector<PathEntry> table = {
      {"/kestrel/app/logs/", MakeHandler<GetLogsApi>},
  };
  return table;
}
