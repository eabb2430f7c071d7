#include "UpdateLdDb/app/updater_app.h"

#include <signal.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "UpdateLdDb/app/db_backup.h"
#include "UpdateLdDb/app/error_codes.h"
#include "UpdateLdDb/app/prepare.h"
#include "UpdateLdDb/app/texts.h"
#include "ldx/core/database_health.h"
#include "ldx/core/format.h"
#include "ldx/core/host_paths.h"
#include "platform/lock_file.h"
#include "platform/start_signals.h"
#include "platform/utf.h"

namespace updldb {
namespace {

std::atomic<bool>* g_abort = nullptr;

void OnAbortSignal(int) {
  if (g_abort != nullptr) g_abort->store(true);
}

std::string StripQuotes(const std::string& text) {
  const size_t first = text.find_first_not_of('"');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of('"') - first + 1);
}

// A named path made absolute, so that the backup folder lies beside the
// file and not at the root.
std::u16string NamedPath(const std::string& argument) {
  std::string path = StripQuotes(argument);
  if (!path.empty() && path.front() != '/') {
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    if (!absolute.empty()) path = absolute.string();
  }
  return platform::Utf8ToUtf16(path);
}

// The data folders the database file at `path` may be served from: the
// one that holds the folder it is named in, and the one that holds the file
// it reaches, when that is another (the name is a link), from real paths,
// so that every spelling of the same file ("./", "..", links to it or to its
// folders) finds the same folders; and the one whose Database entry the
// name goes through, itself perhaps a link to a folder elsewhere. A host
// also holds the file itself (IsFileServed), which every name reaches.
std::vector<std::string> DataFoldersOf(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path named = fs::path(path).parent_path();
  fs::path named_in = fs::weakly_canonical(named, error);
  if (error) named_in = named.lexically_normal();
  std::vector<std::string> folders = {named_in.parent_path().string()};
  const auto add = [&folders](const fs::path& folder) {
    if (std::find(folders.begin(), folders.end(), folder.string()) == folders.end()) {
      folders.push_back(folder.string());
    }
  };
  const fs::path file = fs::canonical(path, error);
  if (!error) add(file.parent_path().parent_path());
  add(named.lexically_normal().parent_path());
  return folders;
}

// False, after saying why and what to do, when the database file at
// `path` has more than one name: SQLite would keep a log beside each.
bool RefuseSeveralNames(const std::string& path, Presentation& ui) {
  try {
    platform::RequireOneName(path);
  } catch (const platform::SeveralNamesError& error) {
    ui.Warn(platform::Utf8ToUtf16(std::string("database ") + error.what()));
    return false;
  }
  return true;
}

std::u16string SystemErrorText(const std::system_error& error) {
  return platform::Utf8ToUtf16(error.what());
}

}  // namespace

std::string UsageText() {
  std::string database = ldx::DatabasePath(ldx::DefaultDataFolder());
  if (ldx::DefaultDataFolder().empty()) database = "(none: HOME is not set)";
  std::string usage =
      "usage: UpdateLdDb [database file]\n"
      "\n"
      "Without an argument, creates the default database\n";
  usage += "  " + database + "\n";
  usage +=
      "or brings an older one to schema version 8 behind a verified backup;\n"
      "with the path of an existing database file, asks before it upgrades that\n"
      "file. A named file that does not exist is refused: nothing is created.\n"
      "A database it finds damaged before an upgrade is left as it is, named\n"
      "with its backups.\n"
      "Refuses to run while HttpLodes runs, and refuses a database file with\n"
      "more than one name (hard links). Texts are in Japanese.\n"
      "\n"
      "Exit codes: 0 up to date, 2 cancelled, 3 failed, 255 another copy runs,\n"
      "254 refused.\n";
  return usage;
}

bool AsksForUsage(const std::vector<std::string>& args) {
  return args.size() == 1 && (args[0] == "--help" || args[0] == "-h");
}

void InstallAbortSignals(std::atomic<bool>* abort) {
  g_abort = abort;
  struct sigaction action {};
  action.sa_handler = OnAbortSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting read returns at once
  // A closed terminal (SIGHUP) cancels the run and puts the database back,
  // as Ctrl-C does, rather than leave it half upgraded beside a half-made
  // copy. One the updater was started with ignored stays ignored: under
  // nohup the update is to run to its end.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    if (!platform::IgnoredAtStart(signal_number)) sigaction(signal_number, &action, nullptr);
  }
}

int RunUpdater(const std::vector<std::string>& args, Presentation& ui,
               const std::atomic<bool>* abort, const RunOptions& options) {
  if (args.size() > 1) {
    ui.Warn(platform::Utf8ToUtf16(UsageText()));
    return kExitRefused;
  }

  std::optional<platform::LockFile> lock;
  try {
    lock = platform::LockFile::TryAcquire(kUpdaterLockName);
  } catch (const std::system_error& error) {
    ui.Warn(SystemErrorText(error));
    return kExitRefused;
  }
  if (!lock) {
    ui.Warn(u"UpdateLdDb is already running.");
    return kExitAlreadyRunning;
  }
  // A run killed mid-backup leaves a hidden copy as large as the database,
  // and a database already up to date brings no backup that would clear it.
  RemoveAbandonedBackups(args.empty() ? DefaultDatabasePath() : NamedPath(args[0]));

  std::u16string database_path;
  if (!args.empty()) {
    database_path = NamedPath(args[0]);
    // Before SQLite opens it: SQLite would lay a log beside this name.
    if (!RefuseSeveralNames(platform::Utf16ToUtf8(database_path), ui)) return kExitRefused;
    const PrepareInfo named = Prepare(database_path, std::time(nullptr));
    const std::u16string info = std::u16string(texts::kFileHeading) + u"\n" + database_path;
    switch (named.result) {
      case PrepareResult::kReadError:
        ui.Warn(texts::kReadFailed + (u"\n\n" + info));
        return kExitRefused;
      case PrepareResult::kFileMissing:
        ui.Warn(texts::kFileNotFound + (u"\n\n" + info));
        return kExitRefused;
      case PrepareResult::kNewest:
        ui.Inform(korvex::FormatW(texts::kNewest, named.user_version) + u"\n\n" + info);
        return kExitUpToDate;
      case PrepareResult::kNeedsUpdate:
        if (!ui.AskYesNo(korvex::FormatW(texts::kAskUpdate, named.user_version) + u"\n\n" + info)) {
          return kExitRefused;
        }
        break;
    }
  }

  try {
    // A host started with another runtime folder holds only the lock of the
    // data folder the database lies in (<data folder>/Database/<file>).
    const std::string default_folder = ldx::DefaultDataFolder();
    std::vector<std::string> data_folders;
    if (!args.empty()) {
      data_folders = DataFoldersOf(platform::Utf16ToUtf8(database_path));
    } else if (!default_folder.empty()) {
      data_folders = DataFoldersOf(ldx::DatabasePath(default_folder));
    }
    bool served = platform::IsLockHeld(platform::kHostLockName);
    for (const std::string& folder : data_folders) {
      served = served || platform::IsLockHeldAt(ldx::DataFolderLockPath(folder));
    }
    // A host holds the database file itself too, by whatever name it
    // reached it: a linked Database folder, a bind mount. Asked while no
    // SQLite connection of ours is open (Prepare's has closed).
    const std::string file =
        args.empty() ? (default_folder.empty() ? std::string() : ldx::DatabasePath(default_folder))
                     : platform::Utf16ToUtf8(database_path);
    served = served || (!file.empty() && platform::IsFileServed(file));
    if (served) {
      ui.Warn(texts::kServerRunning);
      return kExitRefused;
    }
  } catch (const platform::NotAFileError& error) {
    ui.Warn(platform::Utf8ToUtf16(std::string(error.what()) +
                                  ", so no server host can keep its data folder to itself: move "
                                  "it away, and the next host makes the lock file"));
    return kExitRefused;
  } catch (const std::system_error& error) {
    ui.Warn(SystemErrorText(error));
    return kExitRefused;
  }

  if (args.empty()) database_path = DefaultDatabasePath();
  if (!RefuseSeveralNames(platform::Utf16ToUtf8(database_path), ui)) return kExitRefused;
  const auto refuse_unreadable = [&] {
    ui.Warn(texts::kReadFailed + (u"\n\n" + (texts::kFileHeading + (u"\n" + database_path))));
    return kExitRefused;
  };
  PrepareInfo prepared = Prepare(database_path, std::time(nullptr));
  switch (prepared.result) {
    case PrepareResult::kNewest:
      return kExitUpToDate;
    case PrepareResult::kReadError:
      return refuse_unreadable();
    case PrepareResult::kFileMissing:
      break;
    case PrepareResult::kNeedsUpdate: {
      // Before the backup: a copy of a damaged file is no backup, and the
      // steps would build on the damage. It reads the whole file, so it is
      // done only when there is work; an up-to-date database costs nothing.
      const DamageCheck check = CheckForDamage(database_path, abort);
      switch (check.result) {
        case DamageCheckResult::kWhole:
          break;
        case DamageCheckResult::kDamaged:
          ui.Warn(platform::Utf8ToUtf16(
              ldx::DamagedDatabase(platform::Utf16ToUtf8(database_path), check.finding)));
          return kExitFailed;
        case DamageCheckResult::kCancelled:
          ui.Warn(texts::kUpdateCancelled);
          return kExitCancelled;
        case DamageCheckResult::kUnreadable:
          return refuse_unreadable();
      }
      break;
    }
  }
  JobList jobs = BuildJobs(prepared, options);
  RunController controller(std::move(prepared), std::move(jobs), ui, abort, options);
  return controller.Run();
}

}  // namespace updldb
