// TcmdPrms: the named parameters of one command frame.
//
// An ordered map from key (text) to value (arbitrary bytes). The order is
// ascending byte-wise comparison of the keys, which is also the order in
// which the frame writer emits them; a key occurs once. The typed readers
// give "none" (an empty shared pointer) for an absent key or a value that
// does not have their form; only getStatusValues throws.
//
// A plain value: copyable, not synchronised.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LdxKestrel/com/com_lib_exception.h"

namespace korvex::com {

using Bytes = std::vector<uint8_t>;

class TcmdPrms : public std::map<std::string, Bytes> {
 public:
  // The value bytes up to (not including) the first zero byte, as text.
  std::shared_ptr<std::string> getString(const std::string& key) const;
  // A copy of the whole value, zero bytes included.
  std::shared_ptr<Bytes> getBytes(const std::string& key) const;
  // getString's text as [+|-]digits within the 32-bit signed range; none for
  // any other text (empty, "1a", "++1", beyond the range).
  std::shared_ptr<int32_t> getInt(const std::string& key) const;
  // The same form, only when the value lies in 0..4294967295.
  std::shared_ptr<uint32_t> getUint(const std::string& key) const;
  // The longest run of hexadecimal digits at the start of getString's text;
  // an empty run gives 0, values above 0xFFFFFFFF give 0xFFFFFFFF. None only
  // when the key is absent.
  std::shared_ptr<uint32_t> getHex(const std::string& key) const;

  // The status pair of STATUS: exactly 9 characters, characters 0-3 and 6-8
  // decimal digits (4 and 5 are not examined); (digits 0-3, digits 6-8).
  // Throws factory(kind): 1 absent, 2 not 9 characters, 3 characters 0-3
  // not all digits, 4 characters 6-8 not all digits.
  std::pair<uint16_t, uint16_t> getStatusValues(const ErrorFactory& factory) const;

  // Sets key to the bytes of text, replacing any value.
  void setText(const std::string& key, const std::string& text);
};

}  // namespace korvex::com
