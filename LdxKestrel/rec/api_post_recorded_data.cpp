/*
 * Handles a recorded-data post: doRun parses the body, answers a sample at once, saves the body as
 * a file when the model's save option is on, and returns early for a push document. For a
 * recorded-data document it resolves the device, syncs it, hands the document to RecUpdateDB with
 * the plugin's options, and builds the trace from the stored and held counts and the result
 * message. makeFileName picks the save path, and saveFile writes it in up to three attempts.
 */
#include "LdxKestrel/rec/api_post_recorded_data.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "LdxKestrel/frame/plugin_option.h"
#include "LdxKestrel/rec/rec_update_db.h"
#include "ldx/core/device_file.h"
#include "ldx/core/format.h"
#include "ldx/plugin/db/model_code.h"
#include "platform/utf.h"

namespace {

[[noreturn]] void Fail(int32_t code) { throw ldx::Exception(code, 0); }

// Control characters, DEL and the characters Windows forbids in file names; each of these becomes
// '_' in a unit name.
bool IsUnsafe(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
         c == '"' || c == '<' || c == '>' || c == '|';
}

// The first `max` bytes of UTF-8 `text`, cut before a character.
std::string CutUtf8(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

bool ApiPostRecordedData::isSafeFileName(const std::string& name) {
  // Only the 200-byte bound is tested here; the character rules come from korvex::IsPlainFileName.
  return name.size() <= 200 && korvex::IsPlainFileName(name);
}

std::string ApiPostRecordedData::makeFileName(const LdxKestrelPluginOption& option,
                                              const RecBodyParser& body, int64_t startTime) {
  std::string folder = platform::Utf16ToUtf8(option.recDir());
  if (option.recSeparateSerial()) {
    folder += '/';
    folder += korvex::Format("%08X", body.getSerial());
  }
  std::string name = platform::Utf16ToUtf8(body.getDocumentName());
  if (!isSafeFileName(name)) {
    // Cutting to 150 bytes keeps the built name within 150 + 1 + 19 + 4 = 174 bytes, under the 200
    // that isSafeFileName allows.
    std::string unit = CutUtf8(platform::Utf16ToUtf8(body.getUnitName()), 150);
    for (char& c : unit) {
      if (IsUnsafe(static_cast<unsigned char>(c))) c = '_';
    }
    if (!unit.empty() && unit.front() == '.') unit.front() = '_';  // no hidden file
    const time_t seconds = static_cast<time_t>(startTime);
    struct tm local {};
    localtime_r(&seconds, &local);
    char stamp[32];
    // Hyphens stand in place of colons in the time, since IsUnsafe rejects ':'.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &local);
    name = unit + "_" + stamp + (body.wvz() ? ".wvz" : ".qsz");
  }
  return folder + "/" + name;
}

void ApiPostRecordedData::saveFile(const RecBodyParser& body) {
  const uint32_t model = korvex::ModelCodeFromSerial(body.getSerial());
  // Models 63 and 276 follow their own save option; every other model follows recSave.
  const bool on = model == 63 || model == 276 ? option().recSaveQuail() : option().recSave();
  if (!on) return;
  const std::string path = makeFileName(option(), body, prm_.startTime);
  const size_t slash = path.rfind('/');
  const std::string folder = path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  // Each attempt writes the whole posted body, whatever name SaveDeviceFile passes in.
  const auto bytes = [this](const std::string&) {
    return std::vector<uint8_t>(prm_.body.begin(), prm_.body.end());
  };
  // Three attempts 500 ms apart, with a stop check before each; a final failure only reports a
  // notice, and the post still goes on to the store.
  for (int attempt = 0; attempt < 3; ++attempt) {
    checkAbort(502010);
    // The folder is shared by every remote unit: a file already there, of
    // this unit or another, is never replaced.
    if (korvex::SaveDeviceFile(folder, name, body.getSerial(), bytes).ok) return;
    if (attempt < 2) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  reportNotice(getText("LdxKestrel.rec.saveFile.failure", 1) + u" : " +
               platform::Utf8ToUtf16(path));
}

std::u16string ApiPostRecordedData::makeResultText(const RecBodyParser& body) {
  return getText("LdxKestrel.rec.success", 1) + u" : " + body.getUnitName() + u" (" +
         body.getModelName() + u": " +
         platform::Utf8ToUtf16(korvex::Format("%08X", body.getSerial())) + u")";
}

void ApiPostRecordedData::doRun() {
  RecBodyParser body;
  parseBody([&] {
    body.parse(reinterpret_cast<const uint8_t*>(prm_.body.data()),
               static_cast<int32_t>(prm_.body.size()));
  });
  if (body.qsz() && body.qsz()->base) deviceName_ = body.qsz()->base->name;
  // A sample post is answered without saving or storing anything.
  if (body.isSample()) {
    message_ = getText("LdxKestrel.rec.success", 1) + getText("LdxKestrel.rec.sendingTest.success", 1);
    return;
  }
  saveFile(body);
  const auto count = [&](const char* key, uint32_t n) {
    return getText(key, 1) + u"=" + platform::Utf8ToUtf16(std::to_string(n));
  };
  // A push document is saved but not stored; its trace names only the announced count.
  if (body.wvz()) {
    trace_ = body.getUnitName() + u" : " + count("LdxKestrel.rec.dataCount", body.getCount());
    return;
  }
  // What the store wrote and what it already held, so that a resend shows;
  // a post that fails stores nothing and names no count.
  const auto stored = [&](uint32_t records, uint32_t held) {
    trace_ = body.getUnitName() + u" : " + count("LdxKestrel.rec.dataCount", records) + u" " +
             count("LdxKestrel.rec.heldCount", held);
  };

  korvex::file::qsz126::QszFile& document = *body.qsz();
  if (!document.isSampleOrEmpty()) {
    const int32_t model = document.getModelCode();
    // These two models need exactly two channels before their second channel's interval is set to
    // zero.
    if (model == 269 || model == 274) {
      if (document.channels.size() != 2) Fail(502000);
      // The cumulative count is stored as records with their own times.
      document.channels[1].interval = 0;
    }
  }
  checkAbort(502000);
  const uint32_t deviceId = getDeviceID();
  if (deviceId == 0) Fail(502000);
  // A device whose settings must be posted first is refused with NeedPostSettingsException before
  // anything is stored.
  if (needPostSettings(deviceId)) throw NeedPostSettingsException(502000);
  // A document without channels names no remote unit: there is nothing to
  // store.
  if (document.channels.empty()) {
    stored(0, 0);
    message_ = makeResultText(body);
    return;
  }
  // The device is synced by the document's serial before the store looks up the remote unit.
  syncDevices(deviceId, {document.getSerial()});
  checkAbort(502000);

  RecUpdateDB store;
  store.connection = connection();
  store.cancel = stopFlag();
  store.startTime = prm_.startTime;
  store.maxCount = option().recdataMaxCount();
  store.adjustableTime = option().adjustableTime();
  store.document = body.qsz();
  // The store reads its message texts and logs its info through this request, at the request's
  // text level 1.
  store.textOf = [this](const std::string& key) { return getText(key.c_str(), 1); };
  store.log = [this](const std::u16string& text) { reportInfo(text); };
  store.run();
  // Reached only when run returns; if run throws, neither the trace nor the message is set.
  stored(store.storedCount, store.heldCount);
  message_ = makeResultText(body);
}
