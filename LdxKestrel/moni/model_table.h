// ModelTable: the device models by code, with the names the devices post
// in their documents (a model name, and for some models a second name under
// which the same model is also known), read both ways.
//
// Built once when the library loads; read-only afterwards, so lookups from
// any number of request threads need no lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class ModelTable {
 public:
  struct Row {
    std::u16string name;
    std::u16string alternateName;  // empty for most models
  };

  // The model code of a model name or alternate name: an exact,
  // case-sensitive match; none for any other text.
  static std::optional<int32_t> findByName(std::u16string_view name);
  // The row of `code`; none for a code that is not in the table.
  static const Row* findByCode(int32_t code);
  static const std::map<int32_t, Row>& rows();
};

// Whether a posted model code fits the serial's own code. The sub-types of
// the series 97 (265-269) and 258 (270-275) cannot be told from a serial (the
// documents carry no sub-type), so they fit their series.
bool SerialMatchesModel(uint32_t serial, int32_t modelCode);
