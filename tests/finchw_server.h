// Fixture of the whole-system tests of the network-logger plug-in: the real
// server host as a process with the real router, the real LdxFinchw.so and
// browser plug-in, a client API stand-in, the text catalogue of data/, every
// plug-in setting, a fresh schema-version-8 database, and a reader on the
// log monitor's slot.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HttpLodes/tests/http_client.h"
#include "ldx/core/mailslot_log_record.h"
#include "platform/datagram.h"
#include "testing/temp_dir.h"
#include "tests/server_process.h"

namespace system_test {

class FinchwServerTest : public ::testing::Test {
 protected:
  FinchwServerTest();

  // Loads the real log store, keeping the records of `tags` in its current
  // file; call before StartServer.
  void UseLogStore(const std::string& tags);
  // The data of the log store's records of `tag`, oldest first; read after
  // the host has stopped.
  std::vector<std::string> LogStoreData(const std::string& tag) const;

  // Writes the settings file from settings_ and starts the host.
  void StartServer();
  // Sends `request` on a new connection and reads the reply.
  httplodes_test::HttpResponse Send(const std::string& request);
  // The next monitor-log record, waiting up to `timeout_ms`.
  std::optional<MailslotLogRecord> NextRecord(int timeout_ms = 2000);
  // Checks that the next monitor-log record has `level`, `number`, the
  // device name `name` and the message `message`.
  void ExpectRecord(int32_t level, uint32_t number, const std::u16string& name,
                    const std::u16string& message);
  // The database file the host uses.
  std::string DatabasePath() const { return (data_ / "Database" / "Lodestar.db3").string(); }

  // The rows of `sql` on the host's database, each row's values joined by
  // "|" (NULL as "NULL").
  std::vector<std::string> Rows(const std::string& sql) const;
  // The single value of `sql`.
  std::string Value(const std::string& sql) const;

  static std::u16string Message(const MailslotLogRecord& record);
  static std::u16string Text1(const MailslotLogRecord& record);

  testing_support::TempHome home_;
  std::filesystem::path root_, plugins_, data_;
  // Every setting the plug-ins read; tests change them before StartServer.
  std::map<std::string, std::string> settings_;
  platform::DatagramReader reader_;
  std::unique_ptr<ServerProcess> server_;
};

}  // namespace system_test
