// Helpers shared by the command library's tests: frames from a plain list
// of parameters, byte texts, and an assertion on ComLibException codes.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "LdxKestrel/com/com_lib_exception.h"
#include "LdxKestrel/com/tcmd.h"

namespace korvex::com::testing {

inline Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }
inline Bytes B(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// A width-'2' frame of name and parameters (text values).
inline Bytes Frame(const std::string& name,
                   std::initializer_list<std::pair<std::string, Bytes>> params) {
  TcmdPrms prms;
  for (const auto& [key, value] : params) prms[key] = value;
  return Tcmd::makeTcmdPrmsFrame(name, prms);
}

// Runs `call` and gives "code,subcode" of the ComLibException it throws, or
// "none".
template <class Call>
std::string ComLibCode(Call&& call) {
  try {
    call();
  } catch (const ComLibException& e) {
    return std::to_string(e.m_code) + "," + std::to_string(e.m_subcode);
  }
  return "none";
}

}  // namespace korvex::com::testing
