/*
 * Builds a two-way lookup of device model codes and names from the constant kEntries list. Each
 * entry gives a Row with a name and possibly an alternate name, and both names map back to the
 * code. The table is a namespace-scope constant built during static initialisation, and
 * ModelTable's static functions only read it. SerialMatchesModel compares a posted code with the
 * code derived from a serial, letting the sub-type ranges stand for their series.
 */
#include "LdxKestrel/moni/model_table.h"

#include <string>

#include "LdxKestrel/com/remote_unit_model.h"

namespace {

// Texts follow the master data's product names, so the texts the devices
// post equal those registration stores (t_device_property.model): the
// product name of destination 5, and the destination-14 name as the
// alternate. Models without a product row are named after their code.
struct Entry {
  int32_t code;
  // For example, code 42 has no name and becomes "Model M-42".
  const char16_t* name;      // null: "Model M-<code>"
  const char16_t* alternate;  // null: none; u"" : "Model MG-<code>"
};

// Order in the list does not matter because the maps sort by key. Because the table is filled with
// emplace, a repeated code or name would keep its first entry.
constexpr Entry kEntries[] = {
    // First-series base units.
    {41, nullptr, u""}, {42, nullptr, nullptr}, {77, nullptr, u""}, {78, nullptr, u""},
    {79, nullptr, nullptr}, {80, nullptr, u""}, {81, nullptr, nullptr},
    // Second-series base units.
    {43, nullptr, nullptr}, {44, u"Kestrel B-44", nullptr}, {257, u"Kestrel B-257", nullptr},
    // Remote units.
    {92, u"Kestrel R-92", u"Kestrel RG-92"}, {93, u"Kestrel R-93", u"Kestrel RG-93"},
    {94, u"Kestrel R-94", u"Kestrel RG-94"}, {96, u"Kestrel R-96", nullptr},
    {97, u"Kestrel R-97", u"Kestrel RG-97"}, {98, u"Kestrel R-98", nullptr},
    {99, u"Kestrel R-99", nullptr},
    // The sub-types of series 97, named with their measuring variant.
    {265, u"Kestrel R-97-TC", u"Kestrel RG-97-TC"}, {266, u"Kestrel R-97-Pt", u"Kestrel RG-97-Pt"},
    {267, u"Kestrel R-97-mA", u"Kestrel RG-97-mA"}, {268, u"Kestrel R-97-V", u"Kestrel RG-97-V"},
    {269, u"Kestrel R-97-P", u"Kestrel RG-97-P"},
    {63, u"Kestrel R-63", nullptr}, {62, nullptr, nullptr}, {276, u"Kestrel R-276", nullptr},
    {64, u"Kestrel R-64", nullptr}, {65, u"Kestrel R-65", nullptr}, {66, u"Kestrel R-66", nullptr},
    {258, u"Kestrel R-258", nullptr}, {259, u"Kestrel R-259", nullptr},
    // The sub-types of series 258.
    {270, u"Kestrel R-258-TC", nullptr}, {271, u"Kestrel R-258-Pt", nullptr},
    {272, u"Kestrel R-258-mA", nullptr}, {273, u"Kestrel R-258-V", nullptr},
    {274, u"Kestrel R-258-P", nullptr}, {275, u"Kestrel R-258-Lx", nullptr},
    // Network loggers.
    {9, u"Finch W-9", u"Finch WG-9"}, {10, u"Finch W-10", u"Finch WG-10"},
    {11, u"Finch L-11", u"Finch LG-11"}, {12, u"Finch L-12", u"Finch LG-12"},
    {13, u"Finch W-13", nullptr}, {14, u"Finch L-14", nullptr},
    {26, u"Finch WX-26", u"Finch WXG-26"}, {27, u"Finch WX-27", u"Finch WXG-27"},
    {28, u"Finch WX-28", nullptr},
    {29, u"Finch WA-29", nullptr}, {30, u"Finch WA-30", nullptr}, {31, u"Finch WA-31", nullptr},
    {32, nullptr, nullptr}, {33, nullptr, nullptr}, {34, nullptr, nullptr},
    // Further loggers of the maker.
    {1, nullptr, u""}, {2, nullptr, u""}, {3, nullptr, nullptr}, {4, nullptr, u""},
    {5, nullptr, u""}, {7, nullptr, u""},
    {19, nullptr, u""}, {20, nullptr, u""}, {21, nullptr, u""}, {260, nullptr, u""},
    {261, nullptr, u""}, {262, nullptr, u""}, {263, nullptr, u""}, {264, nullptr, u""},
    {22, u"Netlogger N-22", nullptr}, {23, u"Netlogger N-23", nullptr},
    {24, u"Netlogger N-24", nullptr}, {47, nullptr, nullptr}, {55, nullptr, nullptr},
    {56, nullptr, u""}, {57, nullptr, u""}, {58, nullptr, u""}, {59, nullptr, u""},
};

// The ASCII digits are widened one by one into char16_t, so (u"Model M-", 42) gives u"Model M-42".
std::u16string Numbered(const char16_t* prefix, int32_t code) {
  const std::string digits = std::to_string(code);
  return prefix + std::u16string(digits.begin(), digits.end());
}

struct Table {
  std::map<int32_t, ModelTable::Row> rows;
  // std::less<> makes the comparator transparent, so findByName can search with a u16string_view
  // without building a string.
  std::map<std::u16string, int32_t, std::less<>> names;

  Table() {
    for (const Entry& e : kEntries) {
      ModelTable::Row row;
      row.name = e.name != nullptr ? std::u16string(e.name) : Numbered(u"Model M-", e.code);
      if (e.alternate != nullptr) {
        // An empty alternate gets a numbered name, so code 41 is also known as "Model MG-41".
        row.alternateName = *e.alternate != u'\0' ? std::u16string(e.alternate)
                                                  : Numbered(u"Model MG-", e.code);
      }
      names.emplace(row.name, e.code);
      // An entry without an alternate adds only its main name to the reverse map.
      if (!row.alternateName.empty()) names.emplace(row.alternateName, e.code);
      rows.emplace(e.code, std::move(row));
    }
  }
};

// Built while the library loads, before any request.
const Table kTable;

}  // namespace

std::optional<int32_t> ModelTable::findByName(std::u16string_view name) {
  const auto found = kTable.names.find(name);
  if (found == kTable.names.end()) return std::nullopt;
  return found->second;
}

// The pointer refers into the constant table, so it stays valid for the rest of the program.
const ModelTable::Row* ModelTable::findByCode(int32_t code) {
  const auto found = kTable.rows.find(code);
  return found == kTable.rows.end() ? nullptr : &found->second;
}

const std::map<int32_t, ModelTable::Row>& ModelTable::rows() { return kTable.rows; }

// For example, model 266 fits any serial whose own code is 97, while model 92 fits only a serial
// whose own code is 92.
bool SerialMatchesModel(uint32_t serial, int32_t modelCode) {
  const int fromSerial = ModelCodeFromSerialAndType(serial, 0);
  if (modelCode >= 265 && modelCode <= 269) return fromSerial == 97;
  if (modelCode >= 270 && modelCode <= 275) return fromSerial == 258;
  return fromSerial == modelCode;
}
