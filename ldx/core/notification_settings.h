// The warning-mail settings: how to reach the mail server, and the rules
// that say who gets a mail for which kinds of warning.
//
// The model travels as a compact JSON text scrambled under the model's two
// key strings (the file "Manager_Settings.dat"). The manager edits and saves
// it; the manager's mail sender and the device plug-ins load it. Loading
// also accepts the 4096-byte binary record of older installations.
//
// All texts are UTF-8. A model is a plain value: copy it freely; one model
// is used by one thread at a time. The file operations return a code of
// error_codes.h (0 on success) and never throw for bad input; fromJson
// throws std::runtime_error whose text is such a code in decimal.
#pragma once

#include <picojson.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace ldx {

class NotificationSettings {
 public:
  // The mail-server part.
  struct Settings {
    std::string smtpAddr;
    int32_t smtpPort = 0;
    int32_t mailAuth = 0;  // 0 none, 1 SMTP authentication, 2 POP before SMTP; others kept as they are
    std::string pop3Addr;  // used with mailAuth 2
    std::string user;
    std::string pwd;  // a secret: never log it
    std::string mailFrom;
    std::string mailFromName;

    bool operator==(const Settings&) const = default;
  };

  // One warning-mail rule. The five coverage flags live under "recpient" in
  // the JSON form; a new rule covers every kind, so a recipient typed in
  // gets every warning until the operator narrows it.
  struct Rule {
    bool enable = false;
    std::vector<std::string> mailTo;
    std::vector<std::string> mailCc;
    std::vector<std::string> mailBcc;
    std::string subject;
    std::string body;
    bool battery = true;  // battery warnings
    bool comm = true;     // wireless communication errors
    bool ch = true;       // channel limit warnings and sensor errors
    bool extPs = true;    // external power supply warnings
    bool input = true;    // contact input warnings

    bool operator==(const Rule&) const = default;
  };

  // Called with 2 and the converted document after a legacy record was
  // read; it may change the document before it fills the model.
  using LegacyHook = std::function<void(int32_t version, picojson::value& document)>;

  NotificationSettings() = default;

  // Equal when settings, rules and both key strings are equal; the hook
  // takes no part.
  bool operator==(const NotificationSettings& other) const;

  // The JSON form: "version" 2, "settings" {...}, "rule" [...].
  picojson::value toJson() const;

  // Replaces `settings` and `rules` from the JSON form, strictly: the first
  // missing or mistyped member throws std::runtime_error with its code
  // (6565-6597), leaving the members read before it filled. Unknown members
  // are ignored.
  void fromJson(const picojson::value& value);

  // Throws std::runtime_error whose text is `code` in decimal unless `ok`.
  static void verify(bool ok, int32_t code);

  // Reads the file at `path` (UTF-16, may be null): 0, or 6530, 6531, or a
  // code of load(). On failure the model is partly filled: do not use it.
  int loadFile(const char16_t* path);

  // The English words for the file at `path` that loadFile refused with
  // `code`: the file, and for a missing one what makes it.
  static std::string loadFailureWords(const std::u16string& path, int code);

  // Reads a whole file's content: descrambles it under the two key strings,
  // parses the JSON text (or converts a legacy record, then calls
  // legacyHook), checks the version and fills the model. 0 or a code.
  int load(std::span<const uint8_t> content);

  // Writes the file at `path` (UTF-16, may be null) as a whole: the old file
  // stays as it was unless the new one is complete. The file is created
  // owner-only (0600): it holds the password. 0, or 6500, 6502, 6503, or a
  // code of toBytes().
  int saveFile(const char16_t* path) const;

  // The file content: the scrambled compact JSON text. 0, or 6511, 6512, 6519.
  int toBytes(std::vector<uint8_t>& out) const;

  // Converts a legacy record (4096 bytes) into the JSON form with one rule.
  // Throws std::runtime_error "6600" for a null record and "6601" for
  // another length.
  static picojson::value convertLegacy(const uint8_t* record, size_t length);

  Settings settings;
  std::vector<Rule> rules;
  // The key pair of the file's scrambling. Every program that reads or
  // writes the file must be given the same pair.
  std::string scrambleKey1 = "zkpwmtrafqe";
  std::string scrambleKey2 = "vmkqrp8";
  LegacyHook legacyHook = [](int32_t, picojson::value&) {};
};

}  // namespace ldx
