/*
 * Loads the built module as a host would, finds its four exported entry points by name, and tests
 * it only through those function pointers. The fixture's SetUp opens the library beside the test
 * binary and ends the test when any entry point is missing. The tests check the name and version,
 * the separate code for each null argument, and a failed creation that returns its code, leaves
 * the log null and sends one error line. They also check a created log that writes its current
 * file and reports a refused write.
 */
#include "Journalix/exports.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Journalix/tests/test_host.h"
#include "platform/dynamic_library.h"
#include "platform/fs.h"
#include "platform/utf.h"
#include "testing/temp_dir.h"

namespace journalix {
namespace {

using KxLodestarPlugin::JournalixCreateObjectFunc;
using KxLodestarPlugin::JournalixDeleteObjectFunc;
using KxLodestarPlugin::JournalixGetNameFunc;
using KxLodestarPlugin::JournalixGetVersionFunc;

// The module as the host loads it: only its four exports are reachable.
class JournalixModule : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests and modules are built into one folder.
    const auto bin = std::filesystem::path(platform::ExecutablePath()).parent_path();
    std::string error;
    // Open yields an empty optional on failure, with the reason in error; a fatal assertion in
    // SetUp keeps the test body from running.
    library_ = platform::DynamicLibrary::Open((bin / "Journalix.so").string(), &error);
    ASSERT_TRUE(library_) << error;
    // All four lookups share one error string and are checked together below.
    name_ = reinterpret_cast<JournalixGetNameFunc>(library_->Symbol("JournalixGetName", &error));
    version_ =
        reinterpret_cast<JournalixGetVersionFunc>(library_->Symbol("JournalixGetVersion", &error));
    create_ = reinterpret_cast<JournalixCreateObjectFunc>(
        library_->Symbol("JournalixCreateObject", &error));
    delete_ = reinterpret_cast<JournalixDeleteObjectFunc>(
        library_->Symbol("JournalixDeleteObject", &error));
    ASSERT_TRUE(name_ && version_ && create_ && delete_) << error;
  }

  // Kept for the fixture's life, so the library stays open while its pointers are called.
  std::optional<platform::DynamicLibrary> library_;
  JournalixGetNameFunc name_ = nullptr;
  JournalixGetVersionFunc version_ = nullptr;
  JournalixCreateObjectFunc create_ = nullptr;
  JournalixDeleteObjectFunc delete_ = nullptr;
};

TEST_F(JournalixModule, ExportsNameAndRefuseNullArguments) {
  EXPECT_EQ(std::u16string(name_()), u"Journalix");
  EXPECT_EQ(std::u16string(version_()), u"1.30");
  MapSettings settings;
  RecordingMessenger messenger;
  KxLodestarPlugin::ILog* log = nullptr;
  // Each null argument has its own code, 3000 to 3002, in argument order.
  EXPECT_EQ(create_(nullptr, &messenger, &log), 3000);
  EXPECT_EQ(create_(&settings, nullptr, &log), 3001);
  EXPECT_EQ(create_(&settings, &messenger, nullptr), 3002);
  delete_(nullptr);
}

TEST_F(JournalixModule, FailedCreationIsReportedAndReturned) {
  MapSettings settings;
  RecordingMessenger messenger;
  KxLodestarPlugin::ILog* log = nullptr;
  // Empty settings lack Journalix-Save, which the store's setting tests tie to 3020.
  EXPECT_EQ(create_(&settings, &messenger, &log), 3020);
  EXPECT_EQ(log, nullptr);
  ASSERT_EQ(messenger.errors().size(), 1u);
  EXPECT_EQ(messenger.errors()[0], u"JournalixCreateObject error code=3020");
}

TEST_F(JournalixModule, WritesThroughTheLogInterface) {
  testing_support::TempDir dir;
  MapSettings settings;
  settings.values = {
      {u"Journalix-Save", u"Yes"},
      {u"Journalix-MaxCount", u"10"},
      {u"Journalix-Dir", platform::Utf8ToUtf16(dir.path().string())},
      {u"Journalix-BackupDir", platform::Utf8ToUtf16(dir.file("backup"))},
      {u"Journalix-CompressBackup", u"No"},
      {u"Journalix-SaveTags", u"ALL"},
  };
  RecordingMessenger messenger;
  KxLodestarPlugin::ILog* log = nullptr;
  ASSERT_EQ(create_(&settings, &messenger, &log), 0);
  log->Write(u"t", u"s", reinterpret_cast<const unsigned char*>("abc"), 3);
  // A negative length is not thrown back to the caller; it becomes one 3040 line to the messenger.
  log->Write(u"t", u"s", reinterpret_cast<const unsigned char*>("abc"), -3);  // refused, reported
  delete_(log);
  // The delete ends the log, so by now the first record's file is in the folder.
  EXPECT_TRUE(std::filesystem::exists(dir.file("LdxLogCurrent.db3")));
  ASSERT_EQ(messenger.errors().size(), 1u);
  EXPECT_EQ(messenger.errors()[0], u"error code=3040");
}

}  // namespace
}  // namespace journalix
