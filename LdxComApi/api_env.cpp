#include "LdxComApi/api_env.h"

#include <picojson.h>
#include <unistd.h>

#include <cstdlib>

#include "LdxComApi/error_codes.h"
#include "ldx/core/exception.h"
#include "ldx/plugin/base/code_page.h"
#include "ldx/plugin/options/error_codes.h"

namespace comapi {
namespace {

// The computer's name as a short name: up to its first ".".
std::string HostName() {
  // The buffer is zeroed and its last byte held back, so the name stays terminated even when
  // gethostname truncates it.
  char name[256] = {};
  // A failed call gives an empty name.
  if (gethostname(name, sizeof(name) - 1) != 0) return {};
  const std::string full(name);
  // Example: "pc1.lan" gives "pc1"; a name with no dot is kept whole.
  return full.substr(0, full.find('.'));
}

}  // namespace

std::string ApiEnv::readSetting(const char16_t* key, int32_t missing, int32_t empty) const {
  KxLodestarPlugin::ISettings* settings = host(ldx::option_error::kNoHostForSetting)->GetSettings();
  if (settings == nullptr) throw ldx::Exception(ldx::option_error::kNoHostForSetting, 0);
  const char16_t* value = settings->GetValue(key);
  // A key the settings do not hold throws the caller's missing code.
  if (value == nullptr) throw ldx::Exception(missing, 0);
  std::u16string text(value);
  const size_t first = text.find_first_not_of(u'"');
  if (first == std::u16string::npos) throw ldx::Exception(empty, 0);
  // Strips every quote character at both ends, so "\"\"App\"" gives App; a value that is empty or
  // all quotes throws the empty code above.
  text = text.substr(first, text.find_last_not_of(u'"') - first + 1);
  return korvex::ToUtf8(text);
}

std::string ApiEnv::getApplicationName() const {
  return readSetting(u"Plugin-ApplicationName", error::kEnvApplicationNameMissing,
                     error::kEnvApplicationNameEmpty);
}

std::string ApiEnv::getApplicationVersion() const {
  return readSetting(u"Plugin-ApplicationVersion", error::kEnvApplicationVersionMissing,
                     error::kEnvApplicationVersionEmpty);
}

void ApiEnv::DoRun() {
  if (header == nullptr) throw ldx::Exception(error::kEnvNoHeader, 0);
  if (body == nullptr) throw ldx::Exception(error::kEnvNoBody, 0);
  *header = kPlainJsonHeader;

  picojson::object reply;
  reply["applicationName"] = picojson::value(getApplicationName());
  reply["applicationVersion"] = picojson::value(getApplicationVersion());

  // With no options the value is -1, which falls to the default case and throws; the unknown value
  // is passed as the exception's second argument.
  const int32_t company = prm.option != nullptr ? prm.option->companyMode() : -1;
  switch (company) {
    case ldx::PluginOption::kCompanyKorvex:
      reply["company"] = picojson::value("KORVEX");
      break;
    case ldx::PluginOption::kCompanyTirlo:
      reply["company"] = picojson::value("TIRLO");
      break;
    case ldx::PluginOption::kCompanyOther:
      reply["company"] = picojson::value("Unknown");
      break;
    default:
      throw ldx::Exception(error::kEnvUnknownCompany, company);
  }

  const int32_t language = prm.option != nullptr ? prm.option->language() : -1;
  switch (language) {
    case ldx::PluginOption::kLanguageJapanese:
      reply["language"] = picojson::value("JPN");
      break;
    case ldx::PluginOption::kLanguageEnglish:
      reply["language"] = picojson::value("ENG");
      break;
    case ldx::PluginOption::kLanguageOther:
      reply["language"] = picojson::value("Unknown");
      break;
    default:
      throw ldx::Exception(error::kEnvUnknownLanguage, language);
  }

  sqlite3* db = database();
  // The callback stores the first column of the first row. If no row comes back, database_version_
  // keeps its previous value, which is -1 at first.
  const int rc = sqlite3_exec(
      db, "PRAGMA user_version",
      [](void* out, int columns, char** values, char**) {
        if (columns > 0 && values[0] != nullptr) {
          *static_cast<int32_t*>(out) = static_cast<int32_t>(std::strtol(values[0], nullptr, 10));
        }
        return 0;
      },
      &database_version_, nullptr);
  if (rc != SQLITE_OK) ldx::Database::ThrowError(db, error::kEnvUserVersion, 0, rc);
  // Written as a double because picojson keeps every number as one.
  reply["databaseVersion"] = picojson::value(static_cast<double>(database_version_));
  reply["hostName"] = picojson::value(HostName());

  const std::string text = picojson::value(std::move(reply)).serialize();
  body->assign(text.begin(), text.end());
}

}  // namespace comapi
