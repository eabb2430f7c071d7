// /api/delete/<serial>: removes a registered device and every row of it in
// thirteen tables, in one transaction. Checks the cancel flag and the
// deadline before each table. Answers {"status":200}; a serial without a
// live device row fails with 201510. Failures: 2015xx (apiDelete/
// error_codes.h). The request's thread only.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "LdxComApi/api_run_base.h"

namespace comapi {

class DeleteDeviceApi : public ApiRunBase {
 public:
  int getTimeout() const override;
  void DoRun() override;

  // The id of the serial's live t_device row; 0 when there is none. Throws
  // 1298 for more than one such row and 1299 for a row without an id.
  static int32_t getDeviceId(sqlite3* connection, uint32_t serial);
};

}  // namespace comapi
