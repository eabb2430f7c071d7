/*
 * Builds the what() and describe() texts of the library's two exceptions and the ArgException
 * factories whose throw is put off until a check fails. Both ComLibException constructors end in
 * the protected one, which stores code and sub-code; ArgException makes its own text and always
 * passes 0 as sub-code.
 */
#include "LdxKestrel/com/com_lib_exception.h"

namespace korvex::com {
namespace {

// Built by appending: g++ 12 warns falsely (-Wrestrict) on literal + string.
std::string ComLibMessage(int32_t code, int32_t subcode) {
  // Example: code 1 with sub-code 3 gives "ComLibException (1,3)"; sub-code 0 gives
  // "ComLibException (1)".
  std::string text = "ComLibException (";
  text += std::to_string(code);
  if (subcode != 0) {
    text += ',';
    text += std::to_string(subcode);
  }
  text += ')';
  return text;
}

// Example: kind kIllegalValue, name RVGRP.data and code -2 give IllegalValue "RVGRP.data" (-2);
// code 0 leaves out the parenthesis.
std::string ArgMessage(int32_t kind, const std::string& name, int32_t code) {
  std::string text = ArgException::KindText(kind);
  text += " \"";
  text += name;
  text += '"';
  if (code != 0) {
    text += " (";
    text += std::to_string(code);
    text += ')';
  }
  return text;
}

}  // namespace

ComLibException::ComLibException(int32_t code, int32_t subcode)
    : ComLibException(ComLibMessage(code, subcode), code, subcode) {}

ComLibException::ComLibException(const std::string& message, int32_t code, int32_t subcode)
    : std::runtime_error(message), m_code(code), m_subcode(subcode) {}

std::string ComLibException::describe() const {
  return "ComLibException m_code=" + std::to_string(m_code) +
         " m_subcode=" + std::to_string(m_subcode);
}

ArgException::ArgException(int32_t kind, const std::string& name, int32_t code)
    : ComLibException(ArgMessage(kind, name, code), code, 0), m_type(kind), m_name(name) {}

std::string ArgException::describe() const {
  return "ArgException m_type=" + KindText(m_type) + " m_name=" + m_name +
         " m_code=" + std::to_string(m_code);
}

std::string ArgException::KindText(int32_t kind) {
  switch (kind) {
    case kNotFound: return "NotFound";
    case kNotNeed: return "NotNeed";
    case kIllegalType: return "IllegalType";
    case kIllegalValue: return "IllegalValue";
    case kIllegalSettings: return "IllegalSettings";
    case kLogic: return "Logic";
  }
  // The switch has no default, so any kind outside 0 to 5 reaches this text.
  std::string text = "Unkown(";
  text += std::to_string(kind);
  text += ')';
  return text;
}

ArgException::Functor ArgException::NotFoundFunctor(const std::string& name, int32_t code) {
  // The lambda holds its own copies of name and code, so the functor stays valid after the
  // caller's string is gone; each call builds a new exception.
  return [name, code] { return ArgException(kNotFound, name, code); };
}

ArgException::Functor ArgException::IllegalValueFunctor(const std::string& name, int32_t code) {
  return [name, code] { return ArgException(kIllegalValue, name, code); };
}

ArgException::Functor ArgException::IllegalTypeFunctor(const std::string& name, int32_t code) {
  return [name, code] { return ArgException(kIllegalType, name, code); };
}

}  // namespace korvex::com
