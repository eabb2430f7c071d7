#include "ldx/core/json_reader.h"

#include <cmath>

#include "ldx/core/excerpt.h"

namespace korvex {
namespace {

struct ParseState {
  size_t depth = 0;
  bool too_deep = false;
  bool out_of_range = false;
};

// picojson's default context with the depth counted once for objects and
// arrays alike (its own bound counts arrays only) and infinite numbers
// refused where they are read.
class BoundedContext {
 public:
  BoundedContext(picojson::value* out, ParseState* state) : out_(out), state_(state) {}
  BoundedContext(const BoundedContext&) = delete;
  BoundedContext& operator=(const BoundedContext&) = delete;

  bool set_null() {
    *out_ = picojson::value();
    return true;
  }
  bool set_bool(bool b) {
    *out_ = picojson::value(b);
    return true;
  }
#ifdef PICOJSON_USE_INT64
  bool set_int64(int64_t i) {
    *out_ = picojson::value(i);
    return true;
  }
#endif
  bool set_number(double f) {
    if (!std::isfinite(f)) {
      state_->out_of_range = true;
      return false;
    }
    *out_ = picojson::value(f);
    return true;
  }
  template <typename Iter>
  bool parse_string(picojson::input<Iter>& in) {
    *out_ = picojson::value(picojson::string_type, false);
    return picojson::_parse_string(out_->get<std::string>(), in);
  }
  bool parse_array_start() {
    if (!enter()) return false;
    *out_ = picojson::value(picojson::array_type, false);
    return true;
  }
  template <typename Iter>
  bool parse_array_item(picojson::input<Iter>& in, size_t) {
    picojson::array& array = out_->get<picojson::array>();
    array.push_back(picojson::value());
    BoundedContext item(&array.back(), state_);
    return picojson::_parse(item, in);
  }
  bool parse_array_stop(size_t) {
    --state_->depth;
    return true;
  }
  bool parse_object_start() {
    if (!enter()) return false;
    *out_ = picojson::value(picojson::object_type, false);
    return true;
  }
  template <typename Iter>
  bool parse_object_item(picojson::input<Iter>& in, const std::string& key) {
    picojson::object& object = out_->get<picojson::object>();
    BoundedContext item(&object[key], state_);
    return picojson::_parse(item, in);
  }
  bool parse_object_stop() {
    --state_->depth;
    return true;
  }

 private:
  bool enter() {
    if (state_->depth >= kJsonMaxDepth) {
      state_->too_deep = true;
      return false;
    }
    ++state_->depth;
    return true;
  }

  picojson::value* out_;
  ParseState* state_;
};

// picojson's syntax error text, but from the start of the word it failed in
// (picojson has read a literal's first letter before it finds the rest
// wrong, so its own text would say "ot json" for "not json"), and quoting
// an excerpt of the rest of the line, never the line whole.
std::string SyntaxError(std::string_view text, size_t at, int line) {
  auto in_word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '+' || c == '.';
  };
  while (at > 0 && in_word(text[at - 1])) --at;
  std::string_view rest = text.substr(at);
  rest = rest.substr(0, rest.find('\n'));
  return "syntax error at line " + std::to_string(line) + " near: " + Excerpt(rest);
}

std::string Parse(picojson::value& out, std::string_view text, bool whole) {
  ParseState state;
  BoundedContext context(&out, &state);
  picojson::input<const char*> in(text.data(), text.data() + text.size());
  bool parsed = picojson::_parse(context, in);
  if (state.too_deep) return kJsonTooDeep;
  if (state.out_of_range) return kJsonNumberOutOfRange;
  if (parsed && whole) {
    in.skip_ws();
    parsed = in.cur() == text.data() + text.size();
  }
  if (parsed) return "";
  return SyntaxError(text, static_cast<size_t>(in.cur() - text.data()), in.line());
}

}  // namespace

std::string JsonParse(picojson::value& out, std::string_view text) {
  return Parse(out, text, false);
}

std::string JsonParseWhole(picojson::value& out, std::string_view text) {
  return Parse(out, text, true);
}

}  // namespace korvex
