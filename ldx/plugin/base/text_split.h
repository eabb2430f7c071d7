// Splitting a narrow text at a one-character delimiter. Pure; thread-safe.
#pragma once

#include <string>
#include <vector>

namespace korvex {

// The pieces of `text` between the occurrences of `delimiter`, every piece
// kept, empty ones included: "a,,b" gives {"a", "", "b"} and "a," gives
// {"a", ""}. An empty or null text gives no pieces at all.
std::vector<std::string> Split(const char* text, char delimiter);

}  // namespace korvex
