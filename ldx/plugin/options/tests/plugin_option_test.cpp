/*
 * Tests ldx::PluginOption::loadBase against a fake host that serves settings from a map, checking
 * the value or error code each setting gives. A passing load leaves every base value readable
 * through accessors; a failing one raises ldx::Exception, whose code the Load helper returns. Each
 * table case starts from ValidSettings and changes or removes one key, so the expected code
 * belongs to that key alone. Further tests cover a derived class's load() override and the static
 * readers getPath and getYesNo, which return 0 for a read value, 1 for an absent key and 2 for a
 * malformed one.
 */
#include "ldx/plugin/options/plugin_option.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "ldx/core/exception.h"
#include "ldx/plugin/options/error_codes.h"
#include "testing/temp_dir.h"

namespace {

namespace codes = ldx::option_error;

// A host whose only piece is a settings map.
class MapHost : public KxLodestarPlugin::IHost, public KxLodestarPlugin::ISettings {
 public:
  // Settings served by GetValue; a returned pointer points into this map and stays valid only
  // while that entry is neither changed nor erased.
  std::map<std::u16string, std::u16string> values;
  bool has_settings = true;

  int GetId() override { return 1; }
  // Clearing has_settings makes the host report no settings, which loadBase turns into
  // codes::kNoHostForSetting.
  KxLodestarPlugin::ISettings* GetSettings() override { return has_settings ? this : nullptr; }
  KxLodestarPlugin::IMessenger* GetMessenger() override { return nullptr; }
  KxLodestarPlugin::ILog* GetLog() override { return nullptr; }
  KxLodestarPlugin::IDatabase* GetDatabase() override { return nullptr; }
  void AddPluginVersion(const char16_t*) override {}

  const char16_t* GetValue(const char16_t* key) override {
    const auto it = values.find(key);
    return it == values.end() ? nullptr : it->second.c_str();
  }
};

// A full set that loads with code 0; CodeForEachMissingOrMalformedKey removes each of these keys
// in turn and expects a failure every time.
std::map<std::u16string, std::u16string> ValidSettings() {
  return {
      {u"Plugin-Timeout", u"30"},
      {u"Plugin-AdjustableTime", u"5"},
      {u"Plugin-Company", u"korvex"},
      {u"Plugin-Language", u"JPN"},
      {u"Plugin-SrvMyDoc-Dir", u"/srv/docs"},
      {u"PluginDatabase-RecdataMaxCount", u"1000"},
      {u"Plugin-NotificationSettings", u"/srv/Manager_Settings.dat"},
  };
}

// The code loadBase raises, 0 when it returns.
int Load(ldx::PluginOption& options, KxLodestarPlugin::IHost* host) {
  // Only ldx::Exception is caught, so any other exception escapes and fails the test instead of
  // being read as a code.
  try {
    options.loadBase(host);
  } catch (const ldx::Exception& e) {
    EXPECT_EQ(e.subCode, 0);
    return e.code;
  }
  return 0;
}

TEST(PluginOption, ReadsTheSharedSettings) {
  MapHost host;
  host.values = ValidSettings();
  ldx::PluginOption options;
  ASSERT_EQ(Load(options, &host), 0);
  EXPECT_EQ(options.host(), &host);
  EXPECT_EQ(options.timeoutSeconds(), 30);
  EXPECT_EQ(options.adjustableTime(), 5);
  EXPECT_EQ(options.companyMode(), ldx::PluginOption::kCompanyKorvex);
  EXPECT_EQ(options.company(), u"korvex");
  EXPECT_EQ(options.language(), ldx::PluginOption::kLanguageJapanese);
  EXPECT_EQ(options.languageText(), u"JPN");
  EXPECT_EQ(options.srvMyDocDir(), u"/srv/docs");
  EXPECT_EQ(options.recdataMaxCount(), 1000);
  EXPECT_EQ(options.notificationSettingsPath(), u"/srv/Manager_Settings.dat");
}

// The table pins these edges: numbers must be whole ASCII decimals that fit in 32 bits, so
// 2147483648, a leading space, a unit suffix, a bare sign and full-width digits fail, while -5 and
// -2147483648 still load as a timeout. A negative adjustable time and a non-positive record count
// get codes of their own, separate from malformed text, and an empty string is told apart from an
// absent key.
TEST(PluginOption, CodeForEachMissingOrMalformedKey) {
  struct Case {
    const char16_t* key;
    std::optional<std::u16string> value;  // none: the key is removed
    int code;
  };
  const Case cases[] = {
      {u"Plugin-Timeout", std::nullopt, codes::kTimeout},
      {u"Plugin-Timeout", u"", codes::kTimeout},
      {u"Plugin-Timeout", u"30s", codes::kTimeout},
      {u"Plugin-Timeout", u" 30", codes::kTimeout},
      {u"Plugin-Timeout", u"+", codes::kTimeout},
      {u"Plugin-Timeout", u"３０", codes::kTimeout},
      {u"Plugin-Timeout", u"2147483648", codes::kTimeout},
      {u"Plugin-Timeout", u"-5", 0},
      {u"Plugin-Timeout", u"-2147483648", 0},
      {u"Plugin-AdjustableTime", std::nullopt, codes::kAdjustableTime},
      {u"Plugin-AdjustableTime", u"1.5", codes::kAdjustableTime},
      {u"Plugin-AdjustableTime", u"-1", codes::kAdjustableTimeNegative},
      {u"Plugin-AdjustableTime", u"+0", 0},
      {u"Plugin-Company", std::nullopt, codes::kCompanyMissing},
      {u"Plugin-Company", u"", codes::kCompanyEmpty},
      {u"Plugin-Language", std::nullopt, codes::kLanguageMissing},
      {u"Plugin-Language", u"", codes::kLanguageEmpty},
      {u"Plugin-SrvMyDoc-Dir", std::nullopt, codes::kSrvMyDocDirMissing},
      {u"Plugin-SrvMyDoc-Dir", u"", codes::kSrvMyDocDirEmpty},
      {u"PluginDatabase-RecdataMaxCount", std::nullopt, codes::kRecdataMaxCount},
      {u"PluginDatabase-RecdataMaxCount", u"many", codes::kRecdataMaxCount},
      {u"PluginDatabase-RecdataMaxCount", u"0", codes::kRecdataMaxCountNotPositive},
      {u"PluginDatabase-RecdataMaxCount", u"-3", codes::kRecdataMaxCountNotPositive},
      {u"Plugin-NotificationSettings", std::nullopt, codes::kNotificationSettingsMissing},
      {u"Plugin-NotificationSettings", u"", codes::kNotificationSettingsEmpty},
  };
  for (const Case& c : cases) {
    MapHost host;
    host.values = ValidSettings();
    if (c.value) {
      host.values[c.key] = *c.value;
    } else {
      host.values.erase(c.key);
    }
    ldx::PluginOption options;
    // Each char16_t is narrowed to a char for the failure message; the key stays readable because
    // every key in the table is ASCII.
    const std::string key(c.key, c.key + std::char_traits<char16_t>::length(c.key));
    EXPECT_EQ(Load(options, &host), c.code) << key << " = " << (c.value ? "set" : "absent");
  }
}

TEST(PluginOption, NoHost) {
  ldx::PluginOption options;
  // A null host fails before any setting is read; the same options object is then reused for the
  // second load.
  EXPECT_EQ(Load(options, nullptr), codes::kNullHost);
  MapHost host;
  host.has_settings = false;
  EXPECT_EQ(Load(options, &host), codes::kNoHostForSetting);
}

// A failed load is not rolled back: timeout and adjustable time read earlier keep their values,
// while the language, which the test expects to be read after the company, stays empty.
TEST(PluginOption, KeepsValuesReadBeforeAFailure) {
  MapHost host;
  host.values = ValidSettings();
  host.values[u"Plugin-Company"] = u"";
  ldx::PluginOption options;
  EXPECT_EQ(Load(options, &host), codes::kCompanyEmpty);
  EXPECT_EQ(options.timeoutSeconds(), 30);
  EXPECT_EQ(options.adjustableTime(), 5);
  EXPECT_EQ(options.languageText(), u"");
}

// Company matching is exact and case-sensitive, so only the two lowercase names select modes 1 and
// 2; language matching ignores case (jpn, Eng) but not length, so ENGL gives 0.
TEST(PluginOption, CompanyAndLanguageModes) {
  struct Case {
    std::u16string company;
    int company_mode;
    std::u16string language;
    int language_mode;
  };
  const Case cases[] = {
      {u"korvex", 1, u"JPN", 1}, {u"Korvex", 0, u"jpn", 1}, {u"tirlo", 2, u"Eng", 2},
      {u"TIRLO", 0, u"FRA", 0},  {u"other", 0, u"ENGL", 0},
  };
  for (const Case& c : cases) {
    MapHost host;
    host.values = ValidSettings();
    host.values[u"Plugin-Company"] = c.company;
    host.values[u"Plugin-Language"] = c.language;
    ldx::PluginOption options;
    ASSERT_EQ(Load(options, &host), 0);
    EXPECT_EQ(options.companyMode(), c.company_mode);
    EXPECT_EQ(options.language(), c.language_mode);
    EXPECT_EQ(options.languageText(), c.language);  // kept as written
  }
}

// A library's own options: load() runs last and reads its own keys.
class OwnOptions : public ldx::PluginOption {
 public:
  // -1 marks a reader result that load() never set, so the second half of the test can tell
  // whether load() ran.
  int rec_dir_result = -1;
  std::u16string rec_dir;
  int rec_save_result = -1;
  bool rec_save = false;

 protected:
  // The results are stored rather than acted on so the test can check each reader's return code.
  void load() override {
    rec_dir_result = getPath(settings(), u"LdxKestrel-RecDir", rec_dir);
    rec_save_result = getYesNo(settings(), u"LdxKestrel-RecSave", rec_save);
  }
};

TEST(PluginOption, LoadRunsTheLibrarysOwnReader) {
  MapHost host;
  host.values = ValidSettings();
  host.values[u"LdxKestrel-RecDir"] = u"/data/rec";
  host.values[u"LdxKestrel-RecSave"] = u"Yes";
  OwnOptions options;
  ASSERT_EQ(Load(options, &host), 0);
  EXPECT_EQ(options.rec_dir_result, 0);
  EXPECT_EQ(options.rec_dir, u"/data/rec");
  EXPECT_EQ(options.rec_save_result, 0);
  EXPECT_TRUE(options.rec_save);

  // Removing the last base key makes loadBase fail, and rec_dir_result staying -1 shows load()
  // runs only after every base key succeeded.
  OwnOptions not_reached;
  host.values.erase(u"Plugin-NotificationSettings");
  EXPECT_EQ(Load(not_reached, &host), codes::kNotificationSettingsMissing);
  EXPECT_EQ(not_reached.rec_dir_result, -1);
}

TEST(PluginOption, GetPath) {
  testing_support::TempHome home;  // HOME points into a temporary folder
  const std::string home_dir = home.path().string();
  const std::u16string home16(home_dir.begin(), home_dir.end());
  ::unsetenv("LODESTAR_TEST_UNSET");

  struct Case {
    std::optional<std::u16string> value;
    int result;
    std::u16string path;  // `out` afterwards; starts as "unchanged"
  };
  // A path must be absolute after %NAME% expansion: a set variable expands anywhere, an unset one
  // is kept literally, which leaves %LODESTAR_TEST_UNSET%/x relative and so malformed (2) but
  // /a/%LODESTAR_TEST_UNSET%/b valid. A lone % stays, and in /%%HOME% the first % is kept while
  // %HOME% expands.
  const Case cases[] = {
      {std::nullopt, 1, u"unchanged"},
      {u"/abs/dir", 0, u"/abs/dir"},
      {u"%HOME%/rec", 0, home16 + u"/rec"},
      {u"%HOME%", 0, home16},
      {u"recdir", 2, u"unchanged"},
      {u"%LODESTAR_TEST_UNSET%/x", 2, u"unchanged"},
      {u"/a/%LODESTAR_TEST_UNSET%/b", 0, u"/a/%LODESTAR_TEST_UNSET%/b"},
      {u"/a/50%/b", 0, u"/a/50%/b"},
      {u"/%%HOME%", 0, u"/%" + home16},
      {u"", 2, u"unchanged"},
  };
  for (const Case& c : cases) {
    MapHost host;
    if (c.value) host.values[u"Dir"] = *c.value;
    // Sentinel showing whether getPath wrote out; for results 1 and 2 it must stay unchanged.
    std::u16string out = u"unchanged";
    const std::string shown = c.value ? std::string(c.value->begin(), c.value->end()) : "(absent)";
    EXPECT_EQ(ldx::PluginOption::getPath(&host, u"Dir", out), c.result) << shown;
    EXPECT_EQ(out, c.path) << shown;
  }
}

TEST(PluginOption, GetYesNo) {
  struct Case {
    std::optional<std::u16string> value;
    int result;
    bool out;  // starts as true
  };
  // Only the exact strings Yes and No are accepted: other case, a leading space or an empty value
  // give 2 and leave out as it was, and starting out as true lets the No case prove a write.
  const Case cases[] = {
      {std::nullopt, 1, true}, {u"Yes", 0, true},  {u"No", 0, false}, {u"yes", 2, true},
      {u"NO", 2, true},        {u" Yes", 2, true}, {u"", 2, true},
  };
  for (const Case& c : cases) {
    MapHost host;
    if (c.value) host.values[u"Flag"] = *c.value;
    bool out = true;
    EXPECT_EQ(ldx::PluginOption::getYesNo(&host, u"Flag", out), c.result);
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
