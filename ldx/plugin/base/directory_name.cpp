#include "ldx/plugin/base/directory_name.h"

#include <string_view>

namespace korvex {

std::u16string GetDirectoryName(const char16_t* path) {
  if (path == nullptr) return {};
  return GetDirectoryName(std::u16string(path));
}

std::u16string GetDirectoryName(const std::u16string& path) {
  std::u16string_view p(path);
  p = p.substr(0, p.find(u'\0'));
  if (p.empty()) return {};
  // The last component may end in a separator of its own.
  std::u16string_view search = p;
  if (search.size() > 1 && search.back() == u'/') search.remove_suffix(1);
  const size_t slash = search.rfind(u'/');
  if (slash == std::u16string_view::npos || slash == 0) return {};
  return std::u16string(p.substr(0, slash));
}

}  // namespace korvex
