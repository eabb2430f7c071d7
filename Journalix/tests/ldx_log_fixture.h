// The fixture of the log store's tests: settings for a store whose current
// file and backup folder are folders of the test's own, a messenger that
// records what the store says, and readers of what the files hold.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Journalix/ldx_log.h"
#include "Journalix/tests/test_host.h"
#include "ldx/core/exception.h"
#include "platform/utf.h"
#include "testing/temp_dir.h"

namespace journalix {

namespace fs = std::filesystem;

inline std::u16string W(const std::string& s) { return platform::Utf8ToUtf16(s); }

// "r<n>": a record's subject. (Built with append: g++ 12 warns falsely about
// "r" + std::to_string(n) in release builds.)
inline std::string R(int n) { return std::string("r").append(std::to_string(n)); }

// "subject:data|subject:data|..." of one log file, in id order; "NULL" for
// a record without bytes.
inline std::string Records(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "<cannot open>";
  }
  std::string out;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT subject, data FROM log_table ORDER BY id", -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    if (!out.empty()) out += "|";
    out += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    out += ":";
    out += sqlite3_column_type(stmt, 1) == SQLITE_NULL
               ? std::string("NULL")
               : std::string(static_cast<const char*>(sqlite3_column_blob(stmt, 1)),
                             sqlite3_column_bytes(stmt, 1));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

class LdxLogTest : public ::testing::Test {
 protected:
  LdxLogTest() {
    settings_.values = {
        {u"Journalix-Save", u"Yes"},
        {u"Journalix-MaxCount", u"1000"},
        {u"Journalix-Dir", W(dir_.file("current"))},
        {u"Journalix-BackupDir", W(dir_.file("backup"))},
        {u"Journalix-CompressBackup", u"No"},
        {u"Journalix-SaveTags", u"ALL"},
    };
  }

  std::unique_ptr<LdxLog> Make(std::chrono::milliseconds move_retry = LogArchiver::kMoveRetry) {
    auto log = std::make_unique<LdxLog>(&settings_, &messenger_);
    log->SetMoveRetry(move_retry);
    log->Open();
    return log;
  }

  int CreateCode() {
    try {
      Make();
    } catch (const ldx::Exception& e) {
      return e.code;
    }
    return 0;
  }

  void Put(LdxLog& log, const std::string& subject, const std::string& data) {
    log.Write(u"tag", W(subject).c_str(), reinterpret_cast<const unsigned char*>(data.data()),
              static_cast<int>(data.size()));
  }

  // Queues r1 to r<count>, each holding `data`, while another connection
  // holds the current file in `folder` locked: the writer waits until all
  // are queued, then takes them as one backlog.
  void PutWhileTheWriterWaits(LdxLog& log, const std::string& folder, int count,
                              const std::string& data) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((folder + "/LdxLogCurrent.db3").c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int i = 1; i <= count; ++i) Put(log, R(i), data);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  }

  std::string Current() { return dir_.file("current/LdxLogCurrent.db3"); }
  std::string Backup(const std::string& name) { return dir_.file("backup/" + name); }
  std::string Waiting(const std::string& name) { return dir_.file("current/" + name); }

  // How many lines of the messenger's (errors, or news) hold `words`.
  int Lines(const std::string& words, bool news = false) {
    return Count(news ? messenger_.news() : messenger_.errors(), words);
  }
  // How many of its warnings hold `words`.
  int Notices(const std::string& words) { return Count(messenger_.notices(), words); }
  static int Count(const std::vector<std::u16string>& lines, const std::string& words) {
    int count = 0;
    for (const auto& line : lines) {
      count += platform::Utf16ToUtf8(line).find(words) != std::string::npos;
    }
    return count;
  }

  testing_support::TempDir dir_;
  MapSettings settings_;
  RecordingMessenger messenger_;
};

// Rows of the current file and of every numbered .db3 in the backup folder.
inline int64_t RowsInAllFiles(const std::string& current, const std::string& backup_dir) {
  std::vector<std::string> files = {current};
  for (const auto& entry : fs::directory_iterator(backup_dir)) {
    if (entry.path().extension() == ".db3") files.push_back(entry.path().string());
  }
  int64_t rows = 0;
  for (const std::string& file : files) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM log_table", -1, &stmt, nullptr);
    if (sqlite3_step(stmt) == SQLITE_ROW) rows += sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  return rows;
}

// How often each subject is stored in the .db3 files of the folders.
inline std::map<std::string, int> Subjects(const std::vector<std::string>& folders) {
  std::map<std::string, int> subjects;
  for (const std::string& folder : folders) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() != ".db3") continue;
      sqlite3* db = nullptr;
      sqlite3_open_v2(entry.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, "SELECT subject FROM log_table", -1, &stmt, nullptr);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        ++subjects[reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))];
      }
      sqlite3_finalize(stmt);
      sqlite3_close(db);
    }
  }
  return subjects;
}

// r1 to r<count>, each once.
inline std::map<std::string, int> EachOnce(int count) {
  std::map<std::string, int> subjects;
  for (int i = 1; i <= count; ++i) subjects[R(i)] = 1;
  return subjects;
}

// A file's bytes; empty when it cannot be read.
inline std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace journalix
