/*
 * Backs vector_stream with no put or get area, so every character goes through these virtual
 * hooks: writes append straight to the target vector, and reads index it through read_at_, which
 * only uflow, xsgetn and pbackfail move.
 */
#include "LdxComApi/vector_stream.h"

#include <cstring>

namespace korvex {

vector_streambuf::int_type vector_streambuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return c;
  // The character is stored as unsigned char, so char -1 becomes byte 255.
  target_.push_back(static_cast<unsigned char>(traits_type::to_char_type(c)));
  return c;
}

std::streamsize vector_streambuf::xsputn(const char_type* s, std::streamsize n) {
  if (n <= 0) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(s);
  target_.insert(target_.end(), bytes, bytes + n);
  return n;
}

vector_streambuf::int_type vector_streambuf::underflow() {
  if (read_at_ >= target_.size()) return traits_type::eof();
  // Peeks without moving; to_int_type maps byte 255 to 255, not to end-of-file.
  return traits_type::to_int_type(static_cast<char_type>(target_[read_at_]));
}

// With no get area the base's uflow cannot take the byte, so this one advances read_at_ itself.
vector_streambuf::int_type vector_streambuf::uflow() {
  const int_type c = underflow();
  if (!traits_type::eq_int_type(c, traits_type::eof())) ++read_at_;
  return c;
}

std::streamsize vector_streambuf::xsgetn(char_type* s, std::streamsize n) {
  if (n <= 0) return 0;
  const size_t wanted = static_cast<size_t>(n);
  if (target_.size() - read_at_ < wanted) return 0;
  std::memcpy(s, target_.data() + read_at_, wanted);
  read_at_ += wanted;
  return n;
}

vector_streambuf::int_type vector_streambuf::pbackfail(int_type c) {
  if (read_at_ == 0) return traits_type::eof();
  const unsigned char before = target_[read_at_ - 1];
  if (!traits_type::eq_int_type(c, traits_type::eof()) &&
      traits_type::to_char_type(c) != static_cast<char_type>(before)) {
    return traits_type::eof();
  }
  --read_at_;
  return traits_type::to_int_type(static_cast<char_type>(before));
}

std::streamsize vector_streambuf::showmanyc() {
  return read_at_ < target_.size() ? static_cast<std::streamsize>(target_.size() - read_at_) : -1;
}

}  // namespace korvex
