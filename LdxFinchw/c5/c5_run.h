// C5Run: command 5 of the network-logger protocol, the warning post. It
// checks the posted part, asks a FinchA logger without stored settings for
// them first, and picks the warning path by the model code of the head
// serial: the FINCH-W, FINCH-N and Finch-b loggers (model codes 9 to 14 and
// 26 to 28) are stored by C5WarnProcessor, whose mails the module's workers
// send at once; the FinchA loggers (29 to 31) by C5WarnUpdateDB, whose mails
// are queued for the manager. Success is "R=5,0" and 14 zero bytes.
//
// One object per request, on the request's thread; the mail workers are the
// module's (StartC5MailWorkers at load, StopC5MailWorkers before unload).
#pragma once

#include <sqlite3.h>

#include "LdxFinchw/c5/c5_text.h"
#include "LdxFinchw/c5/c5_warn_data_file.h"
#include "LdxFinchw/run_base.h"

namespace LdxFinchw {

class C5Run : public RunBase {
 public:
  // Throws ldx::Exception with the codes of c5/error_codes.h, the readers'
  // and the stores'; NeedPostSettingsException 101202 and 101214.
  void Run(CommandReply& reply) override;

 private:
  void DoUpdateDatabase(CommandReply& reply);  // model codes 9-14, 26-28
  void UpdateFinchA(CommandReply& reply);      // model codes 29-31
  void updateDatabase2(C5WarnDataFile& file);
  static void WriteReply(CommandReply& reply);
  // The host's connection; 1403 without one.
  sqlite3* Connection() const;
  // The host's texts as UTF-8.
  C5TextLookup Lookup() const;
};

// The module's mail workers (never throwing on stop): made with the data folder of `option` (and
// the mail tool beside the host program) when the library loads, after
// clearing input files a crash left; stopped and joined before it unloads.
void StartC5MailWorkers(const LdxFinchwPluginOption& option);
void StopC5MailWorkers();

}  // namespace LdxFinchw
