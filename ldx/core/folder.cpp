#include "ldx/core/folder.h"

#include "platform/fs.h"
#include "platform/utf.h"

std::u16string GetExeFolder() {
  const std::string exe = platform::ExecutablePath();
  const auto slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return u"/";
  return platform::Utf8ToUtf16(exe.substr(0, slash));
}

namespace korvex {
namespace {

// The parent of `path` as the original walk found it: the text before the
// separator that precedes the last component (a trailing separator belongs to
// that component). Empty when the component starts the path or only one
// character stands before it.
std::string ParentOf(const std::string& path) {
  std::string::size_type end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  const auto slash = path.rfind('/', end == 0 ? 0 : end - 1);
  if (slash == std::string::npos || slash < 1) return {};
  return path.substr(0, slash);
}

bool MakeFolder(const std::string& path) {
  if (path.empty()) return false;
  if (platform::IsDirectory(path)) return true;
  if (platform::CreateDirectory(path)) return true;
  const std::string parent = ParentOf(path);
  if (parent.empty() || !MakeFolder(parent)) return false;
  return platform::CreateDirectory(path);
}

}  // namespace

bool MakeSpecifyFolderW(const char16_t* path) {
  if (path == nullptr || *path == u'\0') return false;
  return MakeFolder(platform::Utf16ToUtf8(path));
}

}  // namespace korvex
