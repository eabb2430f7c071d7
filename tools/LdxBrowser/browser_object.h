// BrowserObject: the answer to a browser. For "/" a short HTML page naming
// the server program and the plug-in libraries loaded in it (each with its
// version); 404 with a short page for every other path.
//
// The plug-in list is read from the process at each request: every loaded
// library that exports the plug-in name and version functions.
// Thread-safety: one object per request and thread, as the boundary says.
#pragma once

#include <string>

#include "kxlodestar/plugin.h"

namespace LdxBrowser {

inline constexpr char16_t kLibraryName[] = u"LdxBrowser";
inline constexpr char16_t kLibraryVersion[] = u"1.30";

class BrowserObject final : public KxLodestarPlugin::IObject {
 public:
  const char16_t* GetName() override { return kLibraryName; }
  const char16_t* GetVersion() override { return kLibraryVersion; }
  // Answers by `url` alone: 0, or -1 with status 500 when the page could
  // not be built.
  int Run(const char* request, int length, const char* from, const char* url) override;
  void Cancel() override {}
  int GetStatusCode() override { return status_; }
  const char* GetResponseHeader() override { return header_.c_str(); }
  const unsigned char* GetResponseContent() override;
  int GetResponseContentSize() override { return static_cast<int>(body_.size()); }
  const char16_t* GetResultText() override { return result_text_; }

 private:
  void Answer(const char* url);

  int status_ = 500;
  std::string header_;
  std::string body_;
  const char16_t* result_text_ = u"";
};

}  // namespace LdxBrowser
