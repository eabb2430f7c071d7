// The URL table: one line per API path. A key is compared byte-wise with the
// start of the request's path; no key may be the start of another.
#include "LdxComApi/apiChart/chart_list_api.h"
#include "LdxComApi/apiChart/chart_value_api.h"
#include "LdxComApi/apiDelegate/api_delegate.h"
#include "LdxComApi/apiDelete/delete_current_api.h"
#include "LdxComApi/apiDelete/delete_device_api.h"
#include "LdxComApi/apiDelete/delete_record_api.h"
#include "LdxComApi/apiLatest/latest_info_api.h"
#include "LdxComApi/apiWarning/warning_history_api.h"
#include "LdxComApi/api_env.h"
#include "LdxComApi/api_run_factory.h"

namespace comapi {
namespace {

template <class Api>
std::shared_ptr<ApiRunBase> Make() {
  return std::make_shared<Api>();
}

struct UrlKey {
  const char* key;
  ApiRunFactory::Creator creator;
};

}  // namespace

void ApiRunFactory::initialize() {
  const UrlKey table[] = {
      {"/api/chart/list/", Make<ChartListApi>},
      {"/api/chart/value/", Make<ChartValueApi>},
      {"/api/delete/", Make<DeleteDeviceApi>},
      {"/api/deleteCurrent/", Make<DeleteCurrentApi>},
      {"/api/deleteRecord/", Make<DeleteRecordApi>},
      {"/api/env/", Make<ApiEnv>},
      {"/api/get/", Make<ApiDelegate>},
      {"/api/latest/info/", Make<LatestInfoApi>},
      {"/api/post/", Make<ApiDelegate>},
      {"/api/warning/", Make<WarningHistoryApi>},
  };
  for (const UrlKey& entry : table) add(entry.key, entry.creator);
}

}  // namespace comapi
