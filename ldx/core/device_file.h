// Raw files that devices post, saved into one folder that every device
// shares (a base unit's recorded documents, a logger's recorded-data files).
// Each device names its own files, so two devices can name the same one: a
// saved file never replaces a file already there. It keeps its own name
// while that is free; otherwise the device's serial, and then a counter, make
// it unique. Files are created owner-only (0600) and written whole under a
// temporary name before they take their final one; folders the save creates
// are owner-only (0700) too.
//
// Thread-safe: two saves of one name in one folder end in two files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvex {

// True for a name that can stand alone in a folder: not empty, no folder
// separator, none of the characters that file names of the devices' home
// platform cannot hold (\ / : * ? " < > |), no control character, and not
// starting with a dot (no hidden file, no "." or "..").
bool IsPlainFileName(const std::string& name);

struct DeviceFileResult {
  bool ok = false;
  int error = 0;     // errno of the failed step
  std::string path;  // the file written (folder + "/" + the name it got)
};

// Saves one file into `folder` (made with its missing parents when needed)
// under `name` (a plain file name), or, when a file of that name exists,
// under "<stem>_<serial as %08X><ext>", then "<stem>_<serial>_2<ext>", ...
// (ext: from the name's last dot on). `content` makes the bytes for the name
// the file finally gets (documents that carry their own name); what it
// throws passes through, with nothing written. Never replaces an existing
// file.
// REQUIRES: IsPlainFileName(name).
DeviceFileResult SaveDeviceFile(
    const std::string& folder, const std::string& name, uint32_t serial,
    const std::function<std::vector<uint8_t>(const std::string&)>& content);

}  // namespace korvex
