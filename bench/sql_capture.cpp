// Preloaded into the host by the load benchmarks (LD_PRELOAD), never built
// into a product: writes every statement the host runs on the database
// named by SQL_CAPTURE_DB to the file SQL_CAPTURE_FILE, so that a replay
// (kestrel_bench_tool replay) can run the very statements of the posts, with
// their values, on one connection.
//
// One line a statement, fields apart by a tab: a running number, the
// thread, and the statement as it stands (sqlite3_sql) and with its values
// (sqlite3_expanded_sql), each with tabs, line ends and backslashes escaped.
// A statement is written when it first steps; texts run by sqlite3_exec
// (the transactions' BEGIN and COMMIT) are written whole. Nothing is written
// while the file SQL_CAPTURE_FILE.on is missing (looked for five times a
// second), so that the host runs at its own speed outside the captured run.
#include <dlfcn.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex mu;
FILE* out = nullptr;
thread_local bool in_exec = false;  // sqlite3_exec steps its statements itself
unsigned long long sequence = 0;

const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

bool On() {
  static std::atomic<long long> next_look{0};
  static std::atomic<bool> on{false};
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const long long ms = now.tv_sec * 1000LL + now.tv_nsec / 1000000;
  if (ms >= next_look.load(std::memory_order_relaxed)) {
    next_look.store(ms + 200, std::memory_order_relaxed);
    const char* path = Env("SQL_CAPTURE_FILE");
    on.store(path != nullptr && access((std::string(path) + ".on").c_str(), F_OK) == 0,
             std::memory_order_relaxed);
  }
  return on.load(std::memory_order_relaxed);
}

bool Watched(sqlite3* db) {
  if (!On()) return false;
  static const char* wanted = Env("SQL_CAPTURE_DB");
  if (wanted == nullptr || db == nullptr) return false;
  const char* name = sqlite3_db_filename(db, "main");
  if (name == nullptr) return false;
  const size_t a = std::strlen(name), b = std::strlen(wanted);
  return a >= b && std::strcmp(name + a - b, wanted) == 0;
}

void Escape(std::string& line, const char* text) {
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    switch (*p) {
      case '\t': line += "\\t"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      case '\\': line += "\\\\"; break;
      default: line += *p;
    }
  }
}

void Write(const char* sql, const char* expanded) {
  std::string line;
  const long thread = syscall(SYS_gettid);
  std::lock_guard<std::mutex> lock(mu);
  if (out == nullptr) {
    const char* path = Env("SQL_CAPTURE_FILE");
    if (path == nullptr || (out = std::fopen(path, "w")) == nullptr) return;
  }
  line = std::to_string(++sequence) + "\t" + std::to_string(thread) + "\t";
  Escape(line, sql);
  line += "\t";
  Escape(line, expanded);
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace

extern "C" int sqlite3_step(sqlite3_stmt* stmt) {
  using Step = int (*)(sqlite3_stmt*);
  static const Step real = reinterpret_cast<Step>(dlsym(RTLD_NEXT, "sqlite3_step"));
  if (!in_exec && stmt != nullptr && !sqlite3_stmt_busy(stmt) &&
      Watched(sqlite3_db_handle(stmt))) {
    char* expanded = sqlite3_expanded_sql(stmt);
    Write(sqlite3_sql(stmt), expanded);
    sqlite3_free(expanded);
  }
  return real(stmt);
}

extern "C" int sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**),
                            void* argument, char** error) {
  using Exec = int (*)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**);
  static const Exec real = reinterpret_cast<Exec>(dlsym(RTLD_NEXT, "sqlite3_exec"));
  if (sql != nullptr && Watched(db)) Write(sql, sql);
  in_exec = true;
  const int rc = real(db, sql, callback, argument, error);
  in_exec = false;
  return rc;
}
