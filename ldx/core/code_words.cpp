/*
 * Looks up the words for an error code in the display texts, under the key "<module>.err.<code>"
 * and then under the shared "Ldx" module's key, and appends them to a console line.
 * DescribeForConsole decides whether a line gets words at all. WithCodeWords joins the words of a
 * code and its sub-code. CodeWords and the Find overloads build the keys and call the lookup.
 */
#include "ldx/core/code_words.h"

namespace ldx {
namespace {

// The catalogue's name for the shared libraries' codes.
constexpr std::string_view kSharedModule = "Ldx";

// Builds the key, e.g. module "Ldx" and code 1200 give "Ldx.err.1200". A null text from the lookup
// becomes an empty string, so callers only test for empty.
std::u16string Find(const TextLookup& lookup, std::string_view module, std::string_view code) {
  const std::string key = std::string(module) + ".err." + std::string(code);
  const char16_t* text = lookup(key.c_str());
  return text != nullptr ? std::u16string(text) : std::u16string();
}

std::u16string Find(const TextLookup& lookup, std::string_view module, int32_t code) {
  return Find(lookup, module, std::to_string(code));
}

}  // namespace

std::u16string CodeWords(const TextLookup& lookup, std::string_view module, int32_t code) {
  // Calling an empty std::function would throw, so no lookup means no words.
  if (!lookup) return {};
  std::u16string words = Find(lookup, module, code);
  if (words.empty() && module != kSharedModule) words = Find(lookup, kSharedModule, code);
  return words;
}

std::u16string WithCodeWords(std::u16string line, const TextLookup& lookup, std::string_view module,
                             int32_t code, int32_t sub_code, std::string_view sub_module) {
  std::u16string words = CodeWords(lookup, module, code);
  if (sub_code != 0 && lookup) {
    // Small sub-codes (a reader's failure kinds) mean something only under
    // their code: such words are kept under "<code>.<sub-code>".
    std::u16string sub_words =
        Find(lookup, module, std::to_string(code) + "." + std::to_string(sub_code));
    if (sub_words.empty()) {
      // A sub-code with no words of its own under "<code>.<sub-code>" is then looked up as a plain
      // code.
      sub_words = CodeWords(lookup, sub_module.empty() ? module : sub_module, sub_code);
    }
    if (!sub_words.empty()) words += (words.empty() ? u"" : u": ") + sub_words;
  }
  if (!words.empty()) line += u": " + words;
  return line;
}

std::u16string DescribeForConsole(const Exception& e, const TextLookup& lookup,
                                  std::string_view module) {
  std::u16string text = e.whatW();
  // Calls the base whatW non-virtually. Only a text equal to the base text, the code alone, gets
  // words.
  if (text != e.Exception::whatW()) return text;
  return WithCodeWords(std::move(text), lookup, module, e.code, e.subCode);
}

}  // namespace ldx
