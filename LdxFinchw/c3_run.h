// Command 3: a network logger uploads a block of recorded data. The document
// is parsed strictly; FinchA loggers must have posted their settings; the
// stored limits of the logger's channels are taken over; the block is dumped
// to the log sink, saved as a recorded-data file and stored in the database
// as the settings ask.
#pragma once

#include <string>

#include "LdxFinchw/c3_data.h"
#include "LdxFinchw/run_base.h"
#include "ldx/plugin/xml/xml_element.h"

namespace LdxFinchw {

class C3Run : public RunBase {
 public:
  void Run(CommandReply& reply) override;

  // The file name of `data` saved at `saveTime` from `pattern`: "*n" the
  // logger name, "*s" the serial as %08X, "*d" the local time as 14 digits,
  // "**" one '*', '*' before another character kept with it, a trailing '*'
  // dropped; ".qsz" appended.
  static std::u16string MakeQszFileName(const std::u16string& pattern, int64_t saveTime,
                                        const C3Data& data);
  // True when `name` can be one file name in the folder: not empty, no
  // control character, none of / \ : * ? " < > |, no leading dot.
  static bool IsSafeFileName(const std::u16string& name);
  // The recorded-data document of `data`.
  static void BuildQszTree(const C3Data& data, const std::u16string& fileName,
                           const std::u16string& author, korvex::XmlElement& root);

 private:
  void TakeStoredLimits(C3Data& data);
  void WriteDump(const C3Data& data);
  void DoSaveQszFile(const std::u16string& folder, const C3Data& data);
  // Saves the file into `folder` under `fileName`, or, when a file of that
  // name exists (another logger's, or an earlier upload's), under a unique
  // name (korvex::SaveDeviceFile) that its name attribute then carries.
  void WriteQszFile(const std::string& folder, const C3Data& data, const std::u16string& fileName,
                    const std::u16string& author);
  void DoUpdateDatabase(const C3Data& data);
};

}  // namespace LdxFinchw
