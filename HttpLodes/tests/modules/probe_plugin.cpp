// A test plug-in that shows what the host gave it. Built under the names the
// host loads (Switchyard, LdxKestrel). The path picks the answer:
//   /status/<n>      status n, no body, result text "probe result <n>"
//   /sleep/<ms>      reports "probe sleeping", waits, then answers as the default
//   /hold            reports "probe holding", waits for its Cancel, reports
//                    "probe cancelled" and answers 503
//   /db              the calling thread's connection: "handle=<p> journal=<mode> sync=<n>"
//   /setting/<key>   the setting's value, or "(null)"
//   /text/<key>      the catalogue's text of the key
//   /id              the host's id of this request
//   /headers         framing header lines the host must drop, and X-Probe: 1
//   /insert/<c>/<n>  one write transaction: row (c, n) into probe_rows; 200
//                    only once it is committed, else 500 with SQLite's text
//   /own-file<path>  reads the host's database, then every row of the table
//                    own in the SQLite file <path>, through a connection of
//                    its own, as a library with a file of its own does:
//                    "own: <SQLite's code> <its text>"
//   anything else    "module=<name>\nurl=<url>\nfrom=<from>\n" and the raw request
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "kxlodestar/plugin_exports.h"
#include "platform/utf.h"

namespace {

KxLodestarPlugin::IHost* g_host = nullptr;

std::string Narrow(const char16_t* text) {
  return text != nullptr ? platform::Utf16ToUtf8(text) : std::string("(null)");
}

std::string Pragma(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  std::string value = "?";
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  return value;
}

class ProbeObject final : public KxLodestarPlugin::IObject {
 public:
  const char16_t* GetName() override { return PROBE_NAME; }
  const char16_t* GetVersion() override { return u"0.1"; }

  int Run(const char* request, int length, const char* from, const char* url) override {
    std::string path = url;
    status_ = 200;
    header_.clear();
    body_.clear();
    result_ = u"probe ok";
    if (path.starts_with("/status/")) {
      status_ = std::stoi(path.substr(8));
      result_ = platform::Utf8ToUtf16("probe result " + path.substr(8));
      return 0;
    }
    if (path == "/hold") {
      g_host->GetMessenger()->Info(nullptr, u"probe holding");
      std::unique_lock lock(cancel_mu_);
      cancel_cv_.wait(lock, [this] { return cancelled_; });
      g_host->GetMessenger()->Info(nullptr, u"probe cancelled");
      status_ = 503;
      return 0;
    }
    if (path.starts_with("/sleep/")) {
      g_host->GetMessenger()->Info(nullptr, u"probe sleeping");
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(path.substr(7))));
    }
    if (path == "/db") {
      KxLodestarPlugin::IDatabase* database = g_host->GetDatabase();
      sqlite3* db = database != nullptr ? database->GetHandle() : nullptr;
      if (db == nullptr) {
        body_ = "handle=null";
        return 0;
      }
      char handle[32];
      snprintf(handle, sizeof handle, "%p", static_cast<void*>(db));
      body_ = std::string("handle=") + handle + " journal=" + Pragma(db, "PRAGMA journal_mode") +
              " sync=" + Pragma(db, "PRAGMA synchronous");
      return 0;
    }
    if (path.starts_with("/setting/")) {
      body_ = Narrow(g_host->GetSettings()->GetValue(platform::Utf8ToUtf16(path.substr(9)).c_str()));
      return 0;
    }
    if (path.starts_with("/text/")) {
      body_ = Narrow(g_host->GetMessenger()->GetText(path.substr(6).c_str(), 1));
      return 0;
    }
    if (path.starts_with("/insert/")) {
      Insert(path.substr(8));
      return 0;
    }
    if (path.starts_with("/own-file/")) {
      ReadOwnFile(path.substr(9));
      return 0;
    }
    if (path == "/id") {
      body_ = std::to_string(g_host->GetId());
      return 0;
    }
    if (path == "/headers") {
      header_ = "Content-Length: 999\r\nX-Probe: 1\r\nConnection: close\r\nno colon line\r\n";
      body_ = "headers";
      return 0;
    }
    body_ = "module=" + Narrow(PROBE_NAME) + "\nurl=" + path + "\nfrom=" + from + "\n";
    body_.append(request, static_cast<size_t>(length));
    return 0;
  }
  void Insert(const std::string& pair) {
    KxLodestarPlugin::IDatabase* database = g_host->GetDatabase();
    sqlite3* db = database != nullptr ? database->GetHandle() : nullptr;
    status_ = 500;
    if (db == nullptr) {
      body_ = "no database";
      return;
    }
    const long long client = std::stoll(pair.substr(0, pair.find('/')));
    const long long n = std::stoll(pair.substr(pair.find('/') + 1));
    bool committed = false;
    if (sqlite3_exec(db,
                     "BEGIN IMMEDIATE;"
                     "CREATE TABLE IF NOT EXISTS probe_rows (client INTEGER, n INTEGER);",
                     nullptr, nullptr, nullptr) == SQLITE_OK) {
      sqlite3_stmt* insert = nullptr;
      committed = sqlite3_prepare_v2(db, "INSERT INTO probe_rows VALUES (?, ?)", -1, &insert,
                                     nullptr) == SQLITE_OK &&
                  sqlite3_bind_int64(insert, 1, client) == SQLITE_OK &&
                  sqlite3_bind_int64(insert, 2, n) == SQLITE_OK &&
                  sqlite3_step(insert) == SQLITE_DONE;
      sqlite3_finalize(insert);
      committed = committed && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    if (committed) {
      status_ = 200;
      body_ = "inserted";
      return;
    }
    body_ = sqlite3_errmsg(db);
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  void ReadOwnFile(const std::string& file) {
    KxLodestarPlugin::IDatabase* database = g_host->GetDatabase();
    sqlite3* lent = database != nullptr ? database->GetHandle() : nullptr;
    if (lent == nullptr || Pragma(lent, "PRAGMA user_version") == "?") {
      status_ = 500;
      body_ = "no database";
      return;
    }
    sqlite3* own = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &own, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(own, "SELECT * FROM own", nullptr, nullptr, nullptr);
    body_ = "own: " + std::to_string(rc) + " " + sqlite3_errmsg(own);
    sqlite3_close(own);
  }

  void Cancel() override {
    std::lock_guard lock(cancel_mu_);
    cancelled_ = true;
    cancel_cv_.notify_all();
  }
  int GetStatusCode() override { return status_; }
  const char* GetResponseHeader() override { return header_.c_str(); }
  const unsigned char* GetResponseContent() override {
    return body_.empty() ? nullptr : reinterpret_cast<const unsigned char*>(body_.data());
  }
  int GetResponseContentSize() override { return static_cast<int>(body_.size()); }
  const char16_t* GetResultText() override { return result_.c_str(); }

 private:
  int status_ = 500;
  std::mutex cancel_mu_;
  std::condition_variable cancel_cv_;
  bool cancelled_ = false;  // guarded by cancel_mu_
  std::string header_;
  std::string body_;
  std::u16string result_;
};

}  // namespace

std::int32_t KxLodestarPluginOnAfterLoadLibrary(KxLodestarPlugin::IHost* host) {
  g_host = host;
  return PROBE_LOAD_RESULT;
}

void KxLodestarPluginOnBeforeFreeLibrary() {
  if (g_host != nullptr) g_host->GetMessenger()->Info(nullptr, u"probe freed");
  g_host = nullptr;
}

const char16_t* KxLodestarPluginGetName() { return PROBE_NAME; }
const char16_t* KxLodestarPluginGetVersion() { return u"0.1"; }

KxLodestarPlugin::IObject* KxLodestarPluginCreateObject() { return new (std::nothrow) ProbeObject(); }

void KxLodestarPluginDeleteObject(KxLodestarPlugin::IObject* object) { delete object; }
