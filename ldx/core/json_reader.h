// The one reader of JSON that comes from outside (request bodies, device
// documents, settings files): picojson's grammar, error texts and values,
// with two limits picojson's own entry points lack. Objects and arrays
// together may nest at most kJsonMaxDepth levels, so no body, however deep,
// can run the parser's recursion off the stack; and a number beyond a double
// (1e400) is a syntax error rather than an exception.
//
// JsonParse, like picojson::parse, reads one value from the start of the
// text and ignores whatever follows it; JsonParseWhole wants the value alone.
// A syntax error's text quotes the line from the start of the word the
// parser failed in, as a short excerpt (excerpt.h). Thread-safe; holds no
// state between calls.
#pragma once

#include <picojson.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace korvex {

// Far above every document the system reads (its deepest nest a handful of
// levels) and far below what the stack can take.
inline constexpr size_t kJsonMaxDepth = 32;

inline constexpr char kJsonNumberOutOfRange[] = "syntax error: number out of range";
inline constexpr char kJsonTooDeep[] = "syntax error: nesting too deep";

// Reads `text` into `out`. Returns "" on success, else picojson's syntax
// error text ("syntax error at line N near: <excerpt>"), kJsonTooDeep or
// kJsonNumberOutOfRange; `out` then holds no useful value.
std::string JsonParse(picojson::value& out, std::string_view text);

// As JsonParse, but anything other than blanks after the value is a syntax
// error, quoted from where it begins: a request body is one value, and a
// stray byte after it shows a body that is not what its sender meant.
std::string JsonParseWhole(picojson::value& out, std::string_view text);

}  // namespace korvex
