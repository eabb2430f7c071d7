// Helper of bench/monitoring_load.sh and bench/resend_lookup.sh.
//
//   kestrel_bench_tool register <port> <count>
//     registers <count> base units, each with one one-channel remote unit,
//     by real settings posts (counters 3 and 5) to the host on <port>.
//   kestrel_bench_tool post <port> <logs|monitoring> <first> <count>
//     posts <count> requests of base unit 0 (registered by `register`) and
//     prints the median time of a post, in milliseconds: event logs of 10
//     entries each, or monitoring data of 3 samples each of its remote unit
//     (sample n at 1,700,000,000 + 600 n with data number n mod 65536 and
//     the raw value n mod 60000), numbers going on from <first>. A post
//     answered other than 200 ends the run with 1.
//   kestrel_bench_tool commit-rate <database> <seconds>
//     commits one-row write transactions (BEGIN IMMEDIATE) on the database
//     in WAL mode with synchronous=FULL, as the host runs it, and prints the
//     commits per second.
//   kestrel_bench_tool replay <database> <capture file>
//     runs the write transactions the host ran (bench/sql_capture.cpp wrote
//     them, with their values) on one connection in a tight loop, in the
//     host's mode: each statement text prepared once, each transaction with
//     the statements its thread ran since its last one, in the order of
//     their commits. The database must be a copy of the host's as it was
//     when the capture began. Prints the transactions and the seconds taken.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "HttpLodes/tests/http_client.h"
#include "LdxKestrel/testing/kestrel_requests.h"
#include "LdxKestrel/testing/log_state_bodies.h"

namespace {

constexpr uint32_t BaseSerial(int i) { return settings_testing::SerialOf(44, 0x100u + i); }
constexpr uint32_t RemoteSerial(int i) { return settings_testing::SerialOf(64, 0x100u + i); }

int Register(uint16_t port, int count) {
  httplodes_test::HttpClient client(port, 60000);
  for (int i = 0; i < count; ++i) {
    settings_testing::SettingsSpec spec = kestrel_testing::RecordingSpec();
    spec.name = "Bench " + std::to_string(i);
    spec.groups = {{"G1", {settings_testing::PipitA(RemoteSerial(i), "unit")}}};
    kestrel_testing::KestrelRequest request = kestrel_testing::SettingsPost(spec, 3, 5);
    request.serial = BaseSerial(i);
    const auto response = client.Exchange(request.http());
    if (response.status != 200) {
      std::fprintf(stderr, "settings post %d answered %d: %s\n", i, response.status,
                   response.body.c_str());
      return 1;
    }
  }
  return 0;
}

std::string PostRequest(bool logs, int64_t first) {
  kestrel_testing::KestrelRequest request;
  if (logs) {
    std::vector<kestrel_testing::LogRecord> records;
    for (int64_t n = first; n < first + 10; ++n) {
      const auto utc = static_cast<uint32_t>(1700000000 + n * 60);
      records.push_back({static_cast<uint16_t>(n % 65536), utc, utc + 32400,
                         "event " + std::to_string(n)});
    }
    request.type = "postLogs";
    request.counters(3, 5);
    const auto body = kestrel_testing::ElogsFrame(records);
    request.body.assign(body.begin(), body.end());
  } else {
    const int64_t last = first + 2;
    kestrel_testing::MoniRemote remote;
    remote.serial = RemoteSerial(0);
    remote.channels = {kestrel_testing::Recorded(
        static_cast<uint32_t>(1700000000 + last * 600), static_cast<int>(last % 65536), 3, 600,
        static_cast<uint16_t>(first % 60000))};
    kestrel_testing::MoniDocument document;
    document.baseSerial = BaseSerial(0);
    document.groups = {kestrel_testing::MoniGroup{1, "G1", {remote}}};
    request = kestrel_testing::MonitoringPost(document, 3, 5);
  }
  request.serial = BaseSerial(0);
  return request.http();
}

int Post(uint16_t port, bool logs, int64_t first, int count) {
  httplodes_test::HttpClient client(port, 60000);
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const std::string request = PostRequest(logs, first + i * (logs ? 10 : 3));
    const auto start = std::chrono::steady_clock::now();
    const auto response = client.Exchange(request);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                              start)
                        .count());
    if (response.status != 200) {
      std::fprintf(stderr, "post %d answered %d: %s\n", i, response.status,
                   response.body.c_str());
      return 1;
    }
  }
  std::sort(times.begin(), times.end());
  std::printf("%.2f\n", times[times.size() / 2]);
  return 0;
}

int CommitRate(const char* path, int seconds) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path, &db) != SQLITE_OK) return 1;
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS bench_commit (id INTEGER PRIMARY KEY, v INTEGER)",
               nullptr, nullptr, nullptr);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long commits = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < end) {
    if (sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO bench_commit (v) VALUES (1); COMMIT;",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "commit failed: %s\n", sqlite3_errmsg(db));
      return 1;
    }
    ++commits;
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sqlite3_exec(db, "DROP TABLE bench_commit", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::printf("%.0f\n", static_cast<double>(commits) / elapsed);
  return 0;
}


// A parameter's value as sqlite3_expanded_sql writes it.
struct Value {
  int type = SQLITE_NULL;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;
};

struct Statement {
  std::string sql;  // without the statement cache's tag
  std::vector<std::pair<int, Value>> values;  // parameter number, value
};

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Reads the literal at `at` of `expanded`.
bool Literal(const std::string& expanded, size_t& at, Value& value) {
  if (expanded.compare(at, 4, "NULL") == 0) {
    at += 4;
    value.type = SQLITE_NULL;
    return true;
  }
  if (expanded[at] == '\'') {
    value.type = SQLITE_TEXT;
    for (++at; at < expanded.size(); ++at) {
      if (expanded[at] == '\'') {
        if (at + 1 < expanded.size() && expanded[at + 1] == '\'') {
          value.bytes += '\'';
          ++at;
          continue;
        }
        ++at;
        return true;
      }
      value.bytes += expanded[at];
    }
    return false;
  }
  if ((expanded[at] == 'x' || expanded[at] == 'X') && expanded[at + 1] == '\'') {
    value.type = SQLITE_BLOB;
    at += 2;
    while (at + 1 < expanded.size() && expanded[at] != '\'') {
      value.bytes += static_cast<char>(std::stoi(expanded.substr(at, 2), nullptr, 16));
      at += 2;
    }
    return expanded[at++] == '\'';
  }
  const size_t begin = at;
  bool real = false;
  while (at < expanded.size() && std::string_view("+-0123456789.eE").find(expanded[at]) !=
                                     std::string_view::npos) {
    real = real || expanded[at] == '.' || expanded[at] == 'e' || expanded[at] == 'E';
    ++at;
  }
  if (at == begin) return false;
  const std::string number = expanded.substr(begin, at - begin);
  value.type = real ? SQLITE_FLOAT : SQLITE_INTEGER;
  if (real) value.real = std::stod(number);
  else value.integer = std::stoll(number);
  return true;
}

// The statement of a capture line: its text and, found by walking the text
// and the expanded text side by side, the values of its parameters.
bool Parse(const std::string& sql, const std::string& expanded, Statement& statement) {
  size_t i = 0, j = 0;
  int next = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {  // a literal of the text itself
      do {
        if (j >= expanded.size() || expanded[j] != sql[i]) return false;
        ++i, ++j;
      } while (i < sql.size() && sql[i] != c);
      if (i == sql.size()) return false;
      ++i, ++j;
      continue;
    }
    if (c == '?') {
      ++i;
      int number = 0;
      while (i < sql.size() && sql[i] >= '0' && sql[i] <= '9') number = number * 10 + (sql[i++] - '0');
      if (number == 0) number = ++next;
      next = std::max(next, number);
      Value value;
      if (j >= expanded.size() || !Literal(expanded, j, value)) return false;
      statement.values.emplace_back(number, std::move(value));
      continue;
    }
    if (j >= expanded.size() || expanded[j] != c) return false;
    ++i, ++j;
  }
  statement.sql = sql;
  if (statement.sql.rfind("/*", 0) == 0) {
    const size_t end = statement.sql.find("*/");
    if (end != std::string::npos) statement.sql.erase(0, end + 3);
  }
  return j == expanded.size();
}

bool StartsWith(const std::string& text, const char* word) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) ++i;
  const size_t n = std::char_traits<char>::length(word);
  if (text.size() < i + n) return false;
  for (size_t k = 0; k < n; ++k) {
    if (std::toupper(static_cast<unsigned char>(text[i + k])) != word[k]) return false;
  }
  return true;
}

int Replay(const char* path, const char* capture) {
  struct Transaction {
    unsigned long long commit = 0;
    std::string begin, end;
    std::vector<Statement> statements;
  };
  std::map<long, Transaction> open;  // by thread
  std::vector<Transaction> done;
  std::vector<std::string> pragmas;
  std::ifstream in(capture);
  std::string line;
  long lines = 0, unparsed = 0;
  while (std::getline(in, line)) {
    ++lines;
    const size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1);
    if (c == std::string::npos) continue;
    const unsigned long long sequence = std::stoull(line.substr(0, a));
    const long thread = std::stol(line.substr(a + 1, b - a - 1));
    const std::string sql = Unescape(line.substr(b + 1, c - b - 1));
    const std::string expanded = Unescape(line.substr(c + 1));
    Transaction& current = open[thread];
    if (StartsWith(sql, "PRAGMA")) {
      if (std::find(pragmas.begin(), pragmas.end(), sql) == pragmas.end() &&
          sql.find("data_version") == std::string::npos) {
        pragmas.push_back(sql);
      }
    } else if (StartsWith(sql, "BEGIN")) {
      current.begin = sql;
    } else if (StartsWith(sql, "COMMIT") || StartsWith(sql, "END")) {
      if (!current.begin.empty()) {
        current.commit = sequence;
        current.end = sql;
        done.push_back(std::move(current));
      }
      current = Transaction();
    } else if (StartsWith(sql, "ROLLBACK")) {
      current = Transaction();
    } else {
      Statement statement;
      if (Parse(sql, expanded, statement)) current.statements.push_back(std::move(statement));
      else ++unparsed;
    }
  }
  if (done.empty() || unparsed > 0) {
    std::fprintf(stderr, "replay: %zu transactions, %ld of %ld lines not understood\n", done.size(),
                 unparsed, lines);
    return 1;
  }
  std::sort(done.begin(), done.end(),
            [](const Transaction& x, const Transaction& y) { return x.commit < y.commit; });

  sqlite3* db = nullptr;
  if (sqlite3_open(path, &db) != SQLITE_OK) return 1;
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
  for (const std::string& pragma : pragmas) sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
  std::map<std::string, sqlite3_stmt*> prepared;
  long failed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const Transaction& transaction : done) {
    if (sqlite3_exec(db, transaction.begin.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) ++failed;
    for (const Statement& statement : transaction.statements) {
      sqlite3_stmt*& stmt = prepared[statement.sql];
      if (stmt == nullptr && sqlite3_prepare_v2(db, statement.sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "replay: %s: %s\n", statement.sql.c_str(), sqlite3_errmsg(db));
        return 1;
      }
      for (const auto& [number, value] : statement.values) {
        switch (value.type) {
          case SQLITE_INTEGER: sqlite3_bind_int64(stmt, number, value.integer); break;
          case SQLITE_FLOAT: sqlite3_bind_double(stmt, number, value.real); break;
          case SQLITE_TEXT:
            sqlite3_bind_text(stmt, number, value.bytes.data(), static_cast<int>(value.bytes.size()),
                              SQLITE_STATIC);
            break;
          case SQLITE_BLOB:
            sqlite3_bind_blob(stmt, number, value.bytes.data(), static_cast<int>(value.bytes.size()),
                              SQLITE_STATIC);
            break;
          default: sqlite3_bind_null(stmt, number);
        }
      }
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) ++failed;
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
    }
    if (sqlite3_exec(db, transaction.end.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) ++failed;
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (auto& [sql, stmt] : prepared) sqlite3_finalize(stmt);
  sqlite3_close(db);
  if (failed > 0) {
    // A statement that fails here did not fail in the host: the copy is not
    // the database the capture began on, and the figure would be void.
    std::fprintf(stderr, "replay: %ld statements failed\n", failed);
    return 1;
  }
  std::printf("%zu %.3f\n", done.size(), elapsed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "register") {
    return Register(static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]));
  }
  if (argc == 4 && std::string(argv[1]) == "commit-rate") {
    return CommitRate(argv[2], std::atoi(argv[3]));
  }
  if (argc == 4 && std::string(argv[1]) == "replay") return Replay(argv[2], argv[3]);
  if (argc == 6 && std::string(argv[1]) == "post" && std::atoi(argv[5]) > 0) {
    return Post(static_cast<uint16_t>(std::atoi(argv[2])), std::string(argv[3]) == "logs",
                std::atoll(argv[4]), std::atoi(argv[5]));
  }
  std::fprintf(stderr,
               "usage: %s register <port> <count> | commit-rate <database> <seconds>"
               " | replay <database> <capture file>"
               " | post <port> <logs|monitoring> <first> <count>\n",
               argv[0]);
  return 2;
}
