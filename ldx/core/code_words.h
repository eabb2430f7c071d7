// The words for an error code, from the display texts (the text catalogue),
// so that a console line shows what its code means beside the code: the
// text of "<module>.err.<code>", else of "Ldx.err.<code>", under which the
// codes of the shared libraries (request parser, plug-in options) have
// theirs. A code without a text keeps its line as it was.
//
// Thread-safety: as the lookup given; holds no state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ldx/core/exception.h"

namespace ldx {

// A key's display text; null or empty when there is none.
using TextLookup = std::function<const char16_t*(const char* key)>;

// The texts of a messenger (KxLodestarPlugin::IMessenger, or anything with
// its GetText), which may be null: then there are none.
template <typename Messenger>
TextLookup TextsOf(Messenger* messenger) {
  return [messenger](const char* key) -> const char16_t* {
    return messenger != nullptr ? messenger->GetText(key, 1) : nullptr;
  };
}

// The words for `code` of `module`; empty when the texts have none.
std::u16string CodeWords(const TextLookup& lookup, std::string_view module, int32_t code);

// `line` followed by ": " and the words for `code` and for `sub_code` (not 0:
// the words of "<module>.err.<code>.<sub_code>" when there are, else those
// of a code of `sub_module`, or of `module` when that is empty), those two
// joined by ": "; `line` unchanged when neither has words.
std::u16string WithCodeWords(std::u16string line, const TextLookup& lookup, std::string_view module,
                             int32_t code, int32_t sub_code = 0, std::string_view sub_module = {});

// What a console line says of `e`: its text, and when that is its code
// alone ("error code=<code>(<sub-code>)"), the words for the code and the
// sub-code (both of `module`) after it. An exception with a text of its own
// says what happened already.
std::u16string DescribeForConsole(const Exception& e, const TextLookup& lookup,
                                  std::string_view module);

}  // namespace ldx
