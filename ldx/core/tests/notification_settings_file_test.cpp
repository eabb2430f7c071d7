/*
 * Tests how NotificationSettings is saved and loaded. The model is turned into JSON, scrambled
 * with korvex under the model's own two keys, and written to an owner-only file; loading undoes
 * each step, and every failure gives a numeric code. Loading descrambles, parses and checks the
 * document's shape and version before filling the model. A 4096-byte descrambled text that is not
 * JSON is taken as a legacy record instead. convertLegacy converts it, and legacyHook receives the
 * result with version 2 and may edit it first. A failed saveFile leaves any existing file as it
 * was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ldx/core/notification_settings.h"
#include "ldx/core/scrambler.h"
#include "platform/utf.h"
#include "testing/temp_dir.h"

namespace ldx {
namespace {

using Bytes = std::vector<uint8_t>;

// Scrambles into a buffer 64 bytes longer than the text, then trims it to the count Scramble
// returns. The default keys are ones a default-constructed model loads with, as the valid case in
// LoadCodes shows.
Bytes ScrambleText(const std::string& text, const char* k1 = "zkpwmtrafqe",
                   const char* k2 = "vmkqrp8") {
  Bytes out(text.size() + 64);
  const int n = korvex::Scramble(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), out, k1,
      k2);
  EXPECT_GT(n, 0);
  out.resize(static_cast<size_t>(n));
  return out;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& content) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                              static_cast<std::streamsize>(content.size()));
}

NotificationSettings Sample() {
  NotificationSettings m;
  m.settings = {"smtp.example.org", 587, 2, "pop.example.org", "ops", "secret", "from@example.org",
                "Lodestar"};
  NotificationSettings::Rule r;
  r.enable = true;
  r.mailTo = {"a@example.org"};
  r.subject = "\xe8\xad\xa6\xe5\x91\x8a";
  r.battery = r.comm = true;
  m.rules = {r, NotificationSettings::Rule()};
  return m;
}

// The smallest document the tests expect to load: version 2, every settings field and an empty
// rule list. Several cases remove one part of it.
const std::string kValid =
    R"({"version":2,"settings":{"smtpAddr":"s","smtpPort":25,"mailAuth":0,"pop3Addr":"p",)"
    R"("user":"u","pwd":"w","mailFrom":"f","mailFromName":"n"},"rule":[]})";

// Erases the first occurrence of part, which must occur in text.
std::string Without(std::string text, const std::string& part) {
  text.erase(text.find(part), part.size());
  return text;
}

TEST(NotificationSettingsFile, SaveThenLoadGivesAnEqualModelInAnOwnerOnlyFile) {
  testing_support::TempDir dir;
  const std::u16string path = platform::Utf8ToUtf16(dir.file("Manager_Settings.dat"));
  const NotificationSettings saved = Sample();
  ASSERT_EQ(saved.saveFile(path.c_str()), 0);

  struct stat st;
  ASSERT_EQ(stat(dir.file("Manager_Settings.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // For this sample the file is the serialized JSON plus 36 bytes added by scrambling. The 35-byte
  // case in LoadCodes is one byte short of that.
  EXPECT_EQ(static_cast<size_t>(st.st_size), saved.toJson().serialize().size() + 36);

  NotificationSettings loaded;
  ASSERT_EQ(loaded.loadFile(path.c_str()), 0);
  EXPECT_EQ(loaded, saved);

  Bytes bytes;
  ASSERT_EQ(saved.toBytes(bytes), 0);
  // saveFile writes exactly the bytes toBytes produces.
  EXPECT_EQ(bytes, ReadFile(dir.file("Manager_Settings.dat")));
}

TEST(NotificationSettingsFile, KeysAreTheModelsOwn) {
  NotificationSettings writer = Sample();
  writer.scrambleKey1 = "site-key-one";
  writer.scrambleKey2 = "two";
  Bytes bytes;
  ASSERT_EQ(writer.toBytes(bytes), 0);
  NotificationSettings default_keys;
  // Bytes scrambled under other keys fail in a default-keyed model with 6543, the same code as an
  // empty file. Keys are therefore held per model.
  EXPECT_EQ(default_keys.load(bytes), 6543);
  NotificationSettings same_keys;
  same_keys.scrambleKey1 = "site-key-one";
  same_keys.scrambleKey2 = "two";
  ASSERT_EQ(same_keys.load(bytes), 0);
  EXPECT_EQ(same_keys, writer);
}

TEST(NotificationSettingsFile, LoadCodes) {
  // A scrambled buffer whose checksum no longer matches its content.
  Bytes damaged;
  {
    // Flips bit 4 of each byte in turn until descrambling reports a bad checksum, since not every
    // flipped byte need give that result.
    const Bytes good = ScrambleText(kValid);
    for (size_t i = 0; i < good.size() && damaged.empty(); ++i) {
      Bytes b = good;
      b[i] ^= 0x10;
      Bytes plain(b.size() + 64);
      if (korvex::Descramble(b, plain, "zkpwmtrafqe", "vmkqrp8") == korvex::kScrambleBadChecksum) {
        damaged = b;
      }
    }
    ASSERT_FALSE(damaged.empty());
  }
  // 6543 covers empty or short input and wrong or swapped keys, and 6544 covers the checksum
  // mismatch. 6547 is text that is neither JSON nor a legacy record, 6560 a non-object and 6561 a
  // missing or text version. 6548 is version 1, and 6575 and 6578 are a missing pwd or rule list.
  // Junk after the JSON value is accepted.
  struct Case {
    const char* name;
    Bytes content;
    int code;
  } cases[] = {
      {"valid", ScrambleText(kValid), 0},
      {"valid, junk after the value", ScrambleText(kValid + " trailing junk {"), 0},
      {"empty file", {}, 6543},
      {"35 bytes", Bytes(35, 0x41), 6543},
      {"other keys", ScrambleText(kValid, "other", "vmkqrp8"), 6543},
      {"keys swapped", ScrambleText(kValid, "vmkqrp8", "zkpwmtrafqe"), 6543},
      {"damaged", damaged, 6544},
      {"not JSON", ScrambleText("hello"), 6547},
      {"empty text", ScrambleText(""), 6547},
      {"not an object", ScrambleText("[1,2]"), 6560},
      {"no version", ScrambleText(R"({"settings":{}})"), 6561},
      {"text version", ScrambleText(R"({"version":"2"})"), 6561},
      {"version 1", ScrambleText(R"({"version":1,"settings":{}})"), 6548},
      {"settings without pwd", ScrambleText(Without(kValid, R"("pwd":"w",)")), 6575},
      {"no rule list", ScrambleText(Without(kValid, R"(,"rule":[])")), 6578},
  };
  for (const auto& c : cases) {
    NotificationSettings m;
    bool hooked = false;
    // The hook belongs to the legacy path only, so none of these inputs may call it.
    m.legacyHook = [&](int32_t, picojson::value&) { hooked = true; };
    EXPECT_EQ(m.load(c.content), c.code) << c.name;
    EXPECT_FALSE(hooked) << c.name;
  }
}

TEST(NotificationSettingsFile, LoadFileCodes) {
  testing_support::TempDir dir;
  NotificationSettings m;
  // A null path gives 6530. A missing file or a directory gives 6531. An empty file gets past
  // opening and fails descrambling with 6543.
  EXPECT_EQ(m.loadFile(nullptr), 6530);
  EXPECT_EQ(m.loadFile(platform::Utf8ToUtf16(dir.file("missing")).c_str()), 6531);
  EXPECT_EQ(m.loadFile(platform::Utf8ToUtf16(dir.path().string()).c_str()), 6531);
  WriteFile(dir.file("empty"), {});
  EXPECT_EQ(m.loadFile(platform::Utf8ToUtf16(dir.file("empty")).c_str()), 6543);
}

TEST(NotificationSettingsFile, FailedSaveLeavesTheOldFileWhole) {
  testing_support::TempDir dir;
  const std::string file = dir.file("Manager_Settings.dat");
  const NotificationSettings first = Sample();
  ASSERT_EQ(first.saveFile(platform::Utf8ToUtf16(file).c_str()), 0);
  const Bytes before = ReadFile(file);

  NotificationSettings second = Sample();
  second.settings.pwd = "changed";
  // A null path gives 6500. A path in a missing folder or naming a directory gives 6502.
  EXPECT_EQ(second.saveFile(nullptr), 6500);
  EXPECT_EQ(second.saveFile(platform::Utf8ToUtf16(dir.file("no/such/folder")).c_str()), 6502);
  std::filesystem::create_directories(dir.path() / "a_folder" / "inside");
  EXPECT_EQ(second.saveFile(platform::Utf8ToUtf16(dir.file("a_folder")).c_str()), 6502);
  EXPECT_EQ(ReadFile(file), before);
  // Only the saved file and a_folder remain, so a failed save leaves no extra file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// Builds a legacy record: 128-byte text fields, little-endian numbers.
struct LegacyRecord {
  // Zero-filled 4096 bytes, the size a legacy record must have. Text copies at most 128 bytes and
  // writes no terminator, relying on the zeroed buffer.
  Bytes bytes = Bytes(4096, 0);
  LegacyRecord& Text(size_t offset, const std::string& text) {
    std::memcpy(bytes.data() + offset, text.data(), std::min<size_t>(text.size(), 128));
    return *this;
  }
  LegacyRecord& U32(size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(v >> (8 * i));
    return *this;
  }
  std::string AsText() const { return std::string(bytes.begin(), bytes.end()); }
};

TEST(NotificationSettingsFile, LegacyRecordIsConvertedAndHooked) {
  LegacyRecord rec;
  rec.Text(0, "smtp.old")
      .U32(128, 3000000000u)  // beyond int32: kept as a number, refused by the model
      .Text(132, "ignored")
      .Text(260, "from@old")
      .U32(388, 0xFFFFFFFFu)  // -1
      .Text(392, "pop.old")
      .Text(520, "user")
      .Text(648, std::string(128, 'p'))  // fills its field: no NUL
      .Text(780, "   \t ")
      .Text(908, " \tsecond@old \t")
      .Text(1036, "")
      .Text(1164, "fourth@old");
  // convertLegacy reads a 128-byte field with no NUL as all 128 bytes. It turns 0xFFFFFFFF into -1
  // for mailAuth but keeps 3000000000 for the port. It trims spaces and tabs from addresses and
  // drops blank ones, so mailTo gets second@old and fourth@old. It builds one enabled rule with
  // every recpient flag set.
  const picojson::value doc = NotificationSettings::convertLegacy(rec.bytes.data(), rec.bytes.size());
  const picojson::object& s = doc.get("settings").get<picojson::object>();
  EXPECT_EQ(s.at("smtpPort").get<double>(), 3000000000.0);
  EXPECT_EQ(s.at("mailAuth").get<double>(), -1.0);
  EXPECT_EQ(s.at("pwd").get<std::string>(), std::string(128, 'p'));
  EXPECT_EQ(s.at("user").get<std::string>(), "user");
  EXPECT_EQ(doc.get("rule").serialize(),
            R"([{"body":"","enable":true,"mailBcc":[],"mailCc":[],"mailTo":["second@old","fourth@old"],)"
            R"("recpient":{"battery":true,"ch":true,"comm":true,"extPs":true,"input":true},)"
            R"("subject":""}])");

  // Loaded from a file: the hook sees 2 and the document, once, and may
  // change it before the model is filled.
  rec.U32(128, 25);
  NotificationSettings m;
  int calls = 0;
  m.legacyHook = [&](int32_t version, picojson::value& d) {
    ++calls;
    EXPECT_EQ(version, 2);
    d.get<picojson::object>()["settings"].get<picojson::object>()["mailFromName"] =
        picojson::value("set by hook");
  };
  // The record is scrambled as raw text, so after descrambling it is 4096 bytes of non-JSON and
  // takes the legacy path.
  ASSERT_EQ(m.load(ScrambleText(rec.AsText())), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(m.settings.smtpAddr, "smtp.old");
  EXPECT_EQ(m.settings.smtpPort, 25);
  EXPECT_EQ(m.settings.mailAuth, -1);
  EXPECT_EQ(m.settings.mailFrom, "from@old");
  EXPECT_EQ(m.settings.mailFromName, "set by hook");
  ASSERT_EQ(m.rules.size(), 1u);
  EXPECT_EQ(m.rules[0].mailTo, (std::vector<std::string>{"second@old", "fourth@old"}));

  // The legacy port beyond the 32-bit range fails the model's read.
  rec.U32(128, 3000000000u);
  NotificationSettings big;
  // convertLegacy accepted this port, but filling the model refuses it with 6571.
  EXPECT_EQ(big.load(ScrambleText(rec.AsText())), 6571);
}

TEST(NotificationSettingsFile, LegacyHookFailuresBecomeCodes) {
  const std::string record(4096, '\0');
  NotificationSettings m;
  // A hook that throws a numeric message makes that number the load code, and a message without
  // digits gives 6549. Replacing the document with a non-object gives 6560, as a JSON non-object
  // does.
  m.legacyHook = [](int32_t, picojson::value&) { throw std::runtime_error("6580"); };
  EXPECT_EQ(m.load(ScrambleText(record)), 6580);
  m.legacyHook = [](int32_t, picojson::value&) { throw std::runtime_error("no digits"); };
  EXPECT_EQ(m.load(ScrambleText(record)), 6549);
  m.legacyHook = [](int32_t, picojson::value& d) { d = picojson::value(1.0); };
  EXPECT_EQ(m.load(ScrambleText(record)), 6560);
  // Not JSON and not 4096 bytes long.
  EXPECT_EQ(m.load(ScrambleText(std::string(4095, '\0'))), 6547);
}

TEST(NotificationSettingsFile, ConvertLegacyRefusesMissingOrWrongRecords) {
  const Bytes rec(4096);
  struct Case {
    const uint8_t* data;
    size_t size;
    const char* code;
  } cases[] = {{nullptr, 4096, "6600"}, {rec.data(), 4095, "6601"}, {rec.data(), 0, "6601"}};
  for (const auto& c : cases) {
    try {
      NotificationSettings::convertLegacy(c.data, c.size);
      ADD_FAILURE() << "no throw for " << c.code;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.code);
    }
  }
}

}  // namespace
}  // namespace ldx
