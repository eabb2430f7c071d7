#include "HttpLodesMng/core/about.h"

#include <algorithm>
#include <vector>

namespace lodesmng {

std::string SplitLines(std::string_view list) {
  std::vector<std::string_view> kept;
  while (!list.empty()) {
    const size_t end = list.find_first_of("\r\n");
    const std::string_view piece = list.substr(0, end);
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
    if (!piece.empty() && std::find(kept.begin(), kept.end(), piece) == kept.end()) {
      kept.push_back(piece);
    }
  }
  std::string joined;
  for (std::string_view piece : kept) joined.append(piece).append("\r\n");
  return joined;
}

}  // namespace lodesmng
