// /api/deleteCurrent/<time>/<serial>: deletes a device's current values
// whose last data time is before <time> (seconds since 1970), and brings
// its latest channel rows in line with what is left. Answers
// {"status":200}, also for a serial nobody knows (nothing changes then).
// Failures: 2019xx (apiDelete/error_codes.h). One transaction; the request's
// thread only.
#pragma once

#include "LdxComApi/api_run_base.h"

namespace comapi {

class DeleteCurrentApi : public ApiRunBase {
 public:
  int getTimeout() const override;
  void DoRun() override;
};

}  // namespace comapi
