/*
 * Flattens a JSON-like object into key and value texts with a state machine. It skips blanks and
 * acts only on structural bytes, taking each key or string as the bytes between its quotes. A bare
 * value is read back from the comma or brace that follows it. A nested object recurses on the text
 * from its brace, with the outer key as prefix, and the recursion returns the offset of its
 * closing brace so that the outer loop skips it. All levels store into one values_ map, which no
 * parse call clears.
 */
#include "LdxComApi/json_parser.h"

#include <cstring>

#include "LdxComApi/error_codes.h"

namespace comapi {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsStructural(char c) {
  return c == '"' || c == ':' || c == ',' || c == '{' || c == '}' || c == '[' || c == ']';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The integer token that ends right before text[end], read backwards down
// to position 1 and ended by a colon; false when it is no integer.
bool ReadNumberToken(const char* text, size_t end, std::string& token) {
  size_t first = 0, last = 0;
  bool found = false, minus = false;
  // Walks from end - 1 down to 1 and stops at the member's colon, which always precedes, since
  // this is called only after a colon. For "a": 1 2, the token is "1 2".
  for (size_t i = end; i-- > 1;) {
    const char c = text[i];
    if (c == ':') break;
    if (IsBlank(c)) continue;
    if (!IsDigit(c) && c != '-') return false;
    // In the backward walk, any character met after a '-' lies before it, so "1-2" is rejected
    // while "-12" is kept.
    if (minus) return false;  // a minus sign must be the token's first character
    if (c == '-') minus = true;
    if (!found) last = i;
    first = i;
    found = true;
  }
  // A member with no value, as in "a": , fails.
  if (!found) return false;
  token.assign(text + first, last - first + 1);
  return true;
}

}  // namespace

void CJsonParser::store(const std::string& key, std::string value) {
  const size_t nul = value.find('\0');
  if (nul != std::string::npos) value.resize(nul);
  // emplace leaves an existing entry in place, so the first of two equal keys keeps its value.
  values_.emplace(key, std::move(value));
}

std::string CJsonParser::get(const std::string& key) const {
  const auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

int CJsonParser::parse(const char* text, size_t length, const std::string& prefix) {
  return parseObject(text, length, prefix, 1);
}

int CJsonParser::parseObject(const char* text, size_t length, const std::string& prefix,
                             int depth) {
  // depth is 1 for the top object, so nesting deeper than kMaxDepth levels fails before its text
  // is read.
  if (depth > kMaxDepth) return -error::kParserTooDeep;
  enum class State {
    kBeforeObject,
    kKeyExpected,
    kInKey,
    kAfterKey,
    kAfterColon,
    kInString,
    kInArray,
    kAfterValue
  };
  State state = State::kBeforeObject;
  size_t start = 0;  // first byte of the key or value being read
  std::string key;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (IsBlank(c)) continue;
    if (state == State::kBeforeObject) {
      if (c != '{') return -error::kParserNoObject;
      state = State::kKeyExpected;
      continue;
    }
    // In every state other than the first, every other byte is skipped. The bytes of keys, strings
    // and bare integers are recovered later from start or by reading back.
    if (!IsStructural(c)) continue;
    switch (state) {
      case State::kBeforeObject:
        break;
      case State::kKeyExpected:
        // Here '}' closes an empty object, and after a comma it accepts a trailing comma as in
        // {"a":1,}.
        if (c == '}') return static_cast<int>(i);
        if (c != '"') return -error::kParserKeyExpected;
        start = i + 1;
        state = State::kInKey;
        break;
      case State::kInKey: {
        if (c != '"') return -error::kParserInKey;
        std::string name(text + start, i - start);
        if (const size_t nul = name.find('\0'); nul != std::string::npos) name.resize(nul);
        // A nested member is keyed as outer key, quote, name: "sn" inside "dev" gives dev"sn.
        key = prefix.empty() ? name : prefix + '"' + name;
        state = State::kAfterKey;
        break;
      }
      case State::kAfterKey:
        if (c != ':') return -error::kParserColonExpected;
        state = State::kAfterColon;
        break;
      case State::kAfterColon:
        if (c == '"') {
          start = i + 1;
          state = State::kInString;
        } else if (c == '[') {
          start = i + 1;
          state = State::kInArray;
        } else if (c == '{') {
          // The nested call sees the text from its own '{', so the offset it returns is relative
          // to i. Adding it puts i on the nested '}', and the loop's increment moves past it.
          const int end = parseObject(text + i, length - i, key, depth + 1);
          if (end < 0) return end;
          i += static_cast<size_t>(end);
          state = State::kAfterValue;
        } else if (c == ',' || c == '}') {
          std::string token;
          if (!ReadNumberToken(text, i, token)) {
            return c == ',' ? -error::kParserBareValueBeforeComma
                            : -error::kParserBareValueBeforeBrace;
          }
          store(key, std::move(token));
          // The closing brace both ends the bare value and the object.
          if (c == '}') return static_cast<int>(i);
          state = State::kKeyExpected;
        } else {
          return -error::kParserAfterColon;
        }
        break;
      case State::kInString:
        if (c != '"') return -error::kParserInString;
        // A string is stored with its quotes: "x" is stored as "x", quotes included.
        store(key, '"' + std::string(text + start, i - start) + '"');
        state = State::kAfterValue;
        break;
      case State::kInArray:
        // The first ']' ends the array without counting nested brackets, and everything between
        // the brackets is stored unparsed.
        if (c == ']') {
          store(key, std::string(text + start, i - start));
          state = State::kAfterValue;
        }
        break;
      case State::kAfterValue:
        if (c == '}') return static_cast<int>(i);
        if (c != ',') return -error::kParserAfterValue;
        state = State::kKeyExpected;
        break;
    }
  }
  // The text ended before the object's closing brace.
  return -error::kParserUnclosed;
}

}  // namespace comapi
