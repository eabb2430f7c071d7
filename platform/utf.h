// UTF-8 <-> UTF-16 conversion, in place of the Windows code-page functions.
//
// Wide texts of the system are std::u16string (never wchar_t, which is 32-bit
// here). Narrow texts are UTF-8 everywhere: what the original system called
// "the system ANSI code page" is UTF-8 on this platform, so every character
// can be represented and no "default character" is ever substituted.
//
// Malformed input (a stray continuation byte, a truncated sequence, an
// unpaired surrogate, an overlong form) never fails: each bad unit becomes
// U+FFFD, so a text from a device can always be shown. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Length of a NUL-terminated UTF-16 text; 0 for null.
size_t Utf16Length(const char16_t* text);

// The control characters: C0 (below U+0020), DEL and C1 (U+0080..U+009F).
// A terminal obeys them (ESC, CSI, OSC ...), so a text from outside loses
// them before it is shown.
bool IsControl(char32_t code);

// `utf8` read as Utf8ToUtf16 reads it (each malformed unit becomes U+FFFD)
// and written back as UTF-8 without its control characters.
std::string WithoutControls(std::string_view utf8);

}  // namespace platform
