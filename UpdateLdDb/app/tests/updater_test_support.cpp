/*
 * Builds SQLite databases at a chosen schema version for the updater's tests, runs SQL on them,
 * and reads back their stored version and page layout. OverwritePage writes the database file
 * directly to change a single page. Other helpers read files, list folder contents and list backup
 * files. ScriptedPresentation logs each message and answers questions from queued replies.
 * RunProgram starts the program at ProgramPath as a child process and captures its exit code and
 * output.
 */
#include "UpdateLdDb/app/tests/updater_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "UpdateLdDb/jobs/job_list.h"
#include "UpdateLdDb/jobs/user_version.h"
#include "UpdateLdDb/testing/schema_fixture.h"
#include "ldx/core/database.h"
#include "platform/utf.h"

extern char** environ;

namespace updldb_test {

void MakeDatabase(const std::string& path, int version) {
  // The parent folder must exist before the version 0 database can be created in it.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  testing_support::CreateVersion0Database(path);
  if (version == 0) return;
  // The steps from 0 lead to 3, 4, 5, 6, 7 and 8 in turn; version 8 with
  // the indexes it gained later.
  updldb::JobList steps = updldb::MakeUpgradeJobs(platform::Utf8ToUtf16(path), 0);
  // Keeps the first version - 2 steps: version 5 keeps 3 steps, which lead to 3, 4 and 5, while
  // version 8 keeps the whole list.
  if (version < 8) steps.resize(static_cast<size_t>(version - 2));
  updldb::RunJobs(steps);
}

void ExecSql(const std::string& path, const std::string& sql) {
  ldx::Database::Handle handle(platform::Utf8ToUtf16(path).c_str());
  // On failure ASSERT_TRUE returns from this function, so nothing runs on a handle that did not
  // open.
  ASSERT_TRUE(handle);
  char* message = nullptr;
  int rc = sqlite3_exec(handle.get(), sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message != nullptr ? message : "") << " in " << sql;
  // sqlite3_free accepts a null pointer, so this also covers the case where no error message was
  // set.
  sqlite3_free(message);
}

int StoredVersion(const std::string& path) {
  ldx::Database::Handle handle(platform::Utf8ToUtf16(path).c_str());
  return ldx::Database::GetUserVersion(handle.get());
}

void MakeDatabaseWithWork(const std::string& path) {
  MakeDatabase(path, 8);
  // The recursive query counts i from 1 to 2000 and inserts one row per i, each with a 100-byte
  // zero blob as its record. The index is then dropped while the stored version stays 8.
  ExecSql(path,
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
          "INSERT INTO t_recdata (index_id, ch, ch_property_id, first_data_time, last_data_time, "
          "count, record, last_data_id, created_at, updated_at) "
          "SELECT i, 1, 1, 0, 0, 1, zeroblob(100), 0, 0, 0 FROM n; "
          "DROP INDEX idx_recdata_index_device_id_last_time;");
}

// Lists the page numbers that SQLite's dbstat virtual table reports for the b-tree named tree with
// the given page type. An error while stepping just ends the list.
std::vector<int64_t> TreePages(const std::string& path, const std::string& tree,
                               const std::string& type) {
  ldx::Database::Handle handle(platform::Utf8ToUtf16(path).c_str());
  std::vector<int64_t> pages;
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(handle.get(),
                               "SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = ?2", -1,
                               &statement, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(handle.get());
  // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on the strings'
  // lifetime.
  sqlite3_bind_text(statement, 1, tree.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(statement, 2, type.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(statement) == SQLITE_ROW) pages.push_back(sqlite3_column_int64(statement, 0));
  sqlite3_finalize(statement);
  return pages;
}

void OverwritePage(const std::string& path, int64_t from, int64_t to) {
  int64_t page_size = 0;
  {
    ldx::Database::Handle handle(platform::Utf8ToUtf16(path).c_str());
    sqlite3_exec(
        handle.get(), "PRAGMA page_size",
        [](void* out, int, char** values, char**) {
          *static_cast<int64_t*>(out) = std::atoll(values[0]);
          return 0;
        },
        &page_size, nullptr);
  }
  ASSERT_GT(page_size, 0);
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  std::string page(static_cast<size_t>(page_size), '\0');
  // Pages are numbered from 1, so page n starts at (n - 1) * page_size; with 4096-byte pages, page
  // 3 starts at byte 8192. A from of 0 or less skips the read and writes a page of zeros.
  if (from > 0) {
    file.seekg((from - 1) * page_size);
    file.read(page.data(), page_size);
  }
  file.seekp((to - 1) * page_size);
  file.write(page.data(), page_size);
  ASSERT_TRUE(file.good()) << "page " << to << " of " << path;
}

// A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // Passing ec stops the listing quietly on error, so a missing folder gives an empty list. The
  // names are sorted so tests can compare them directly.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> BackupFiles(const std::string& database_path) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  // Backup files are collected at any depth below a Backup folder next to the database. The error
  // is ignored, so a missing folder gives an empty list.
  const fs::path root = fs::path(database_path).parent_path() / "Backup";
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(root, ignored)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

namespace {
std::string Narrow(const std::u16string& text) { return platform::Utf16ToUtf8(text); }
}  // namespace

void ScriptedPresentation::Status(const std::u16string& text) {
  // Each call adds a line prefixed by its kind, so tests can check the exact sequence of messages.
  log.push_back("status: " + Narrow(text));
  if (on_status) on_status(Narrow(text));
}

void ScriptedPresentation::Progress(int percent) { progress.push_back(percent); }

void ScriptedPresentation::Warn(const std::u16string& text) {
  log.push_back("warn: " + Narrow(text));
}

void ScriptedPresentation::Inform(const std::u16string& text) {
  log.push_back("inform: " + Narrow(text));
}

// Answers are taken from yes_no_answers in order, one per question. Once the queue is empty, every
// further question gets no.
bool ScriptedPresentation::AskYesNo(const std::u16string& text) {
  bool answer = false;
  if (!yes_no_answers.empty()) {
    answer = yes_no_answers.front();
    yes_no_answers.pop_front();
  }
  log.push_back("ask-yes-no: " + Narrow(text) + (answer ? " -> yes" : " -> no"));
  return answer;
}

bool ScriptedPresentation::AskRetryCancel(const std::u16string& text) {
  // The hook runs before an answer is taken, so a test can change state before the caller learns
  // whether to retry.
  if (on_retry_question) on_retry_question();
  bool answer = false;
  if (!retry_answers.empty()) {
    answer = retry_answers.front();
    retry_answers.pop_front();
  }
  log.push_back("ask-retry: " + Narrow(text) + (answer ? " -> retry" : " -> cancel"));
  return answer;
}

std::string ProgramPath() { return UPDLDB_PROGRAM; }

ProgramResult RunProgram(const std::vector<std::string>& args, const std::string& folder) {
  // Anonymous files, gone with their last descriptor.
  std::FILE* out_file = std::tmpfile();
  std::FILE* err_file = std::tmpfile();
  // On failure, a non-fatal test failure is recorded and a default ProgramResult is returned.
  if (out_file == nullptr || err_file == nullptr) {
    ADD_FAILURE() << "no temporary file for the program's output";
    return {};
  }
  int out_fd = fileno(out_file);
  int err_fd = fileno(err_file);

  std::vector<std::string> all = {ProgramPath()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings held by all, so all must outlive the posix_spawn call.
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null, so a program that reads it sees end of input instead of
  // blocking the test.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  // With an empty folder, the child keeps the test's working directory.
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  int rc = posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ProgramResult result;
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << all[0];
  } else {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // WEXITSTATUS gives 0 to 255, and the signed char cast maps 255 to -1. A child that did not
    // exit normally, such as one killed by a signal, gets -1000.
    result.exit_code = WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status)) : -1000;
  }
  auto slurp = [](int fd) {
    std::string text;
    // The child's duplicated descriptors share this file offset, which ends up after its output,
    // so each file is rewound before it is read.
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<size_t>(got));
    return text;
  };
  result.out = slurp(out_fd);
  result.err = slurp(err_fd);
  // Closing the streams closes the descriptors and removes the temporary files.
  std::fclose(out_file);
  std::fclose(err_file);
  return result;
}

}  // namespace updldb_test
