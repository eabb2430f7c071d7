// The exceptions of the base-unit command library.
//
// ComLibException is the library's own error, outside the ldx::Exception
// family: a code, a sub-code (0 = none) and a what() text of the form
// "ComLibException (code)" or "ComLibException (code,subcode)". Callers
// usually pass m_code on as the sub-code of a code of their own.
//
// ArgException marks a command's parameters as missing or malformed; it
// names the parameter ("ELOGS.MODE") and its kind (NotFound, IllegalValue,
// ...). Catching ComLibException catches it too.
//
// Plain values; thread-safe to copy.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace korvex::com {

class ComLibException : public std::runtime_error {
 public:
  explicit ComLibException(int32_t code, int32_t subcode = 0);
  ComLibException(const ComLibException&) = default;
  ComLibException& operator=(const ComLibException&) = default;
  ~ComLibException() override = default;

  // "ComLibException m_code=<code> m_subcode=<subcode>".
  virtual std::string describe() const;

  int32_t m_code;
  int32_t m_subcode;

 protected:
  // For subclasses that make their own what() text.
  ComLibException(const std::string& message, int32_t code, int32_t subcode);
};

// The failure reports of the frame reader and payload parser: given a
// failure kind, the exception the operation throws.
using ErrorFactory = std::function<ComLibException(int kind)>;

class ArgException : public ComLibException {
 public:
  enum Kind : int32_t {
    kNotFound = 0,
    kNotNeed = 1,
    kIllegalType = 2,
    kIllegalValue = 3,
    kIllegalSettings = 4,
    kLogic = 5,
  };

  // what(): kind text, a blank, the name in double quotes, and " (code)"
  // when code is not 0. m_subcode is 0.
  ArgException(int32_t kind, const std::string& name, int32_t code);

  // "ArgException m_type=<kind text> m_name=<name> m_code=<code>".
  std::string describe() const override;

  // "NotFound", ..., "Logic"; "Unkown(<n>)" for any other kind (the
  // misspelling is part of the texts callers log and compare).
  static std::string KindText(int32_t kind);

  // Callables made before a check so that one check site names the
  // parameter once: each makes the ArgException of its kind on call.
  using Functor = std::function<ArgException()>;
  static Functor NotFoundFunctor(const std::string& name, int32_t code);
  static Functor IllegalValueFunctor(const std::string& name, int32_t code);
  static Functor IllegalTypeFunctor(const std::string& name, int32_t code);

  int32_t m_type;
  std::string m_name;
};

}  // namespace korvex::com
