/*
 * Answers string lookups from a catalogue parsed from the built-in table or the resource file.
 * Three ids return fixed values whatever the catalogue holds.
 */
#include "HttpLodesMng/core/manager_texts.h"

#include "ldx/core/host_paths.h"
#include "platform/utf.h"

namespace lodesmng {

std::optional<std::string_view> BuiltInTexts(int number);  // generated at build time

ManagerTexts::ManagerTexts() : catalogue_(ldx::ParseKeyValueLines(BuiltInTexts(0).value_or(""))) {}

ManagerTexts ManagerTexts::Load(const std::string& program_folder) {
  std::optional<ldx::KeyValueLines> lines =
      ldx::ReadKeyValueFile(program_folder + "/" + kResourceFileName, nullptr);
  return lines ? ManagerTexts(*lines) : ManagerTexts();
}

std::string ManagerTexts::Text(int id) const {
  switch (id) {
    case 900:
      return ldx::kCompanyFolderName;
    case 901:
      return ldx::kRegistryCompanyName;
    case 1011:
      return "HttpLodesMng_InitInstance";
    default:
      // Catalogue keys are the decimal ids, and each stored UTF-16 text is converted to UTF-8.
      return platform::Utf16ToUtf8(catalogue_.Find(std::to_string(id)));
  }
}

}  // namespace lodesmng
