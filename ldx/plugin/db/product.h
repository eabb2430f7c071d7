// The product query: finds the product row of a serial in the master table
// m_product by the serial's product key (bits 16 to 23) and destination code
// (bits 28 to 31), and names the model, optionally with the suffix of a
// measuring variant.
//
// The query object holds its arguments; it lives for one call. Thread-safety:
// calling thread only.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

#include "ldx/core/database.h"

namespace ldx {
namespace Database {

struct Product {
  struct Result {
    int32_t model_code = 0;
    int32_t dest_code = 0;
    std::string model_name;  // UTF-8
  };

  sqlite3* connection = nullptr;
  const CancelFlag* cancel = nullptr;
  int32_t code = 0;
  uint32_t serial = 0;
  // 1 to 6 append "-TC", "-Pt", "-V", "-mA", "-P", "-Lx" to the name; any
  // other value none.
  int32_t variant = 0;

  // The product of `serial`, or null when none matches (when several match,
  // the last row returned wins).
  // Throws Exception(code, 6160) without a connection; statement failures are
  // those of ExecSelect with code 6161.
  std::shared_ptr<Result> get() const;
};

}  // namespace Database
}  // namespace ldx
