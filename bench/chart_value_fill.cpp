// Fills a version-8 database for the chart value benchmark through the
// database layer's statements: loggers with two regular 60 s channels, in
// blocks of 1000 samples chained by division reason 1.
//
//   chart_value_fill <database> <loggers> <blocks per logger>
//
// Logger n (from 1) has the serial n; block k starts at 1600000000 +
// k * 60000.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "LdxComApi/tests/chart_scene.h"
#include "ldx/core/database.h"
#include "ldx/core/exception.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: chart_value_fill <database> <loggers> <blocks per logger>\n");
    return 2;
  }
  const int loggers = std::atoi(argv[2]);
  const int blocks = std::atoi(argv[3]);
  sqlite3* raw = nullptr;
  if (sqlite3_open(argv[1], &raw) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  ldx::Database::Handle handle(raw);
  try {
    ldx::Database::Transaction transaction(raw);
    comapi_test::ChartScene scene(raw);
    for (int n = 1; n <= loggers; ++n) {
      scene.AddChain(scene.AddLogger(static_cast<uint32_t>(n)), blocks);
    }
    transaction.Commit();
  } catch (const ldx::Exception& e) {
    std::fprintf(stderr, "fill failed: %s\n", e.what().c_str());
    return 1;
  }
  return 0;
}
