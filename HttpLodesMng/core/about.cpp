/*
 * Builds the version dialog's texts from catalogue strings and both programs' status texts. It
 * splits the host's plug-in list two ways: ListLines gives the list box's lines, and SplitLines
 * gives the de-duplicated text that AboutTexts keeps.
 */
#include "HttpLodesMng/core/about.h"

#include <algorithm>
#include <vector>

namespace lodesmng {
namespace {

constexpr int kStrServerName = 1007;
constexpr int kStrLogMonitorName = 1008;
constexpr int kStrTitle = 1009;

std::string OrDashes(const std::string& text) { return text.empty() ? "----" : text; }

}  // namespace

AboutTexts MakeAboutTexts(const ManagerTexts& texts, const std::string& version,
                          const std::string& server_status, const std::string& log_status,
                          std::string_view plugin_list) {
  // The title joins the catalogue text and the version with no space, unlike the other two lines.
  return AboutTexts{texts.Text(kStrTitle) + OrDashes(version),
                    texts.Text(kStrServerName) + " " + OrDashes(server_status),
                    texts.Text(kStrLogMonitorName) + " " + OrDashes(log_status),
                    SplitLines(plugin_list)};
}

std::vector<std::string> ListLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Only a CR right before the LF, or at the text's end, is removed; a CR inside a line stays.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

std::string SplitLines(std::string_view list) {
  std::vector<std::string_view> kept;
  while (!list.empty()) {
    const size_t end = list.find_first_of("\r\n");
    const std::string_view piece = list.substr(0, end);
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
    // Repeats are found by a linear search over views into `list`, so "a\r\nb\na" gives
    // "a\r\nb\r\n".
    if (!piece.empty() && std::find(kept.begin(), kept.end(), piece) == kept.end()) {
      kept.push_back(piece);
    }
  }
  std::string joined;
  for (std::string_view piece : kept) joined.append(piece).append("\r\n");
  return joined;
}

}  // namespace lodesmng
