// The short excerpt of outside input that an error text quotes.
//
// Input that fails can be as long as a request body (tens of MiB on one
// line), and an error text travels whole: into the reply, into a wide copy,
// onto the console and into the log. Quoting the input whole would copy the
// body several times over on the very path that refuses it, so every error
// text that quotes input quotes an excerpt: at most kExcerptBytes bytes of
// its printable text, followed by kExcerptCut where more of it was left out.
// Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvex {

// Enough to recognise the place in the input; some tens of characters.
inline constexpr size_t kExcerptBytes = 40;
inline constexpr char kExcerptCut[] = "...";

// The start of `text`, bytes below 0x20 left out, cut to at most
// kExcerptBytes bytes and then marked with kExcerptCut; "" for "". A cut
// never falls inside a UTF-8 sequence: a character the bound would split is
// left out whole (stray continuation bytes are cut at the bound). Reads
// `text` only as far as the excerpt needs, plus any control bytes after it,
// which end no excerpt with a mark of their own.
std::string Excerpt(std::string_view text);

}  // namespace korvex
