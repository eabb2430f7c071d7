#include "Journalix/ldx_log.h"

#include <errno.h>
#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string_view>

#include "Journalix/backup_copy.h"
#include "Journalix/error_codes.h"
#include "ldx/core/code_words.h"
#include "ldx/core/database.h"
#include "ldx/core/exception.h"
#include "ldx/core/format.h"
#include "ldx/plugin/options/plugin_option.h"
#include "platform/fs.h"
#include "platform/utf.h"

namespace journalix {
namespace {

namespace fs = std::filesystem;

bool ReadYesNo(KxLodestarPlugin::ISettings* settings, const char16_t* key, int code) {
  bool value = false;
  if (ldx::PluginOption::getYesNo(settings, key, value) != 0) throw ldx::Exception(code, 0);
  return value;
}

// An optional sign followed by ASCII digits, within 32 bits.
bool ParseInt32(const std::u16string& text, int32_t& out) {
  const std::string narrow = platform::Utf16ToUtf8(text);
  size_t digits = narrow.empty() || (narrow[0] != '+' && narrow[0] != '-') ? 0 : 1;
  if (narrow.size() <= digits ||
      narrow.find_first_not_of("0123456789", digits) != std::string::npos) {
    return false;
  }
  const char* first = narrow.data() + (narrow[0] == '+' ? 1 : 0);
  const auto [end, err] = std::from_chars(first, narrow.data() + narrow.size(), out);
  return err == std::errc() && end == narrow.data() + narrow.size();
}

// Why the folder `folder` could not be made (errno `error`), in words. A
// link on the way that leads nowhere (to a disk not mounted) is named.
std::string WhyNotMade(const std::string& folder, int error) {
  std::error_code ec;
  for (fs::path at = folder; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    if (!fs::is_symlink(fs::symlink_status(at, ec)) || fs::exists(at, ec)) continue;
    const std::string target = fs::read_symlink(at, ec).string();
    return (at == folder ? std::string("it") : at.string()) + " is a link to " + target +
           ", which leads nowhere";
  }
  // EEXIST: a file of its name, or of one of its parents'.
  return std::generic_category().message(error == 0 || error == EEXIST ? ENOTDIR : error);
}

// Reads a folder setting, creating the folder with its parents when missing;
// `why_not` says why it could not be made (else it is cleared).
std::string ReadFolder(KxLodestarPlugin::ISettings* settings, const char16_t* key, int bad_setting,
                       std::string& why_not) {
  std::u16string path;
  if (ldx::PluginOption::getPath(settings, key, path) != 0) throw ldx::Exception(bad_setting, 0);
  // The folders hold request bodies: the levels created here are private.
  const std::string folder = platform::Utf16ToUtf8(path);
  errno = 0;
  why_not.clear();
  if (!platform::CreateDirectories(folder, 0700)) {
    // A setting is outside input: its controls reach no terminal.
    why_not = "the folder " + platform::WithoutControls(folder) +
              " cannot be made: " + platform::WithoutControls(WhyNotMade(folder, errno));
  }
  return folder;
}

}  // namespace

LdxLog::LdxLog(KxLodestarPlugin::ISettings* settings, KxLodestarPlugin::IMessenger* reporter)
    : settings_(settings), reporter_(reporter) {
  if (settings_ == nullptr) throw ldx::Exception(kConstructNullSettings, 0);
  if (reporter_ == nullptr) throw ldx::Exception(kConstructNullReporter, 0);
  ReadSettings();
}

LdxLog::~LdxLog() { Stop(); }

void LdxLog::Stop() {
  {
    std::lock_guard<std::mutex> lock(queue_mu_);
    started_ = false;
  }
  queue_cv_.notify_all();
  room_cv_.notify_all();
  // Records the full queue refused are said before anything the stop says
  // of the rest: a kill that cuts the stop short cannot cut this count off.
  SayDropped();
  // The writer drains the queue meanwhile; what it rotates is not archived,
  // but it is moved: a small log disk may need the room. Where it gives up
  // on the rest, it says so at once, before it frees them and closes its
  // file: nothing whose time grows with the queue or the machine's load
  // comes between the deadline and the count.
  if (archiver_) archiver_->StopArchiving();
  if (writer_.joinable()) writer_.join();
  // The mover ends at once, leaving a copy under way as it is; the files
  // still waiting are counted only then: a file it placed after the writer
  // gave up does not wait.
  if (archiver_) archiver_->Stop();
  SayFilesLeft();
  SayDropped();
}

void LdxLog::ReadSettings() {
  save_ = ReadYesNo(settings_, u"Journalix-Save", kSaveSetting);
  if (!save_) return;

  const char16_t* max_count = settings_->GetValue(u"Journalix-MaxCount");
  int32_t limit = 0;
  if (max_count == nullptr || !ParseInt32(max_count, limit))
    throw ldx::Exception(kMaxCountSetting, 0);
  if (limit <= 0) throw ldx::Exception(kMaxCountNotPositive, 0);
  db_.row_limit = limit;

  std::string why_not;
  db_.current_dir = ReadFolder(settings_, u"Journalix-Dir", kDirSetting, why_not);
  // Without its own folder the store has nowhere to write.
  if (!why_not.empty()) throw FileError(kDirNotFolder, why_not);
  db_.backup_dir = ReadFolder(settings_, u"Journalix-BackupDir", kBackupDirSetting, why_not);
  if (!why_not.empty()) {
    // The records have somewhere to go all the same: the full files wait
    // beside the current file until the backup folder is there.
    backup_missing_ =
        FileError(kBackupDirNotFolder, why_not + "; the full log files wait in " +
                                           platform::WithoutControls(db_.current_dir) +
                                           " until it is there")
            .whatW();
  } else if (OneFolder(db_.current_dir, db_.backup_dir)) {
    // The current file's folder by another path (a bind mount, a link) or
    // through another file system (a FUSE view of it) is that folder: a
    // file there is never its own copy.
    db_.backup_dir = db_.current_dir;
  } else {
    db_.backup_mount_point = IsMountPoint(db_.backup_dir);
  }
  compress_ = ReadYesNo(settings_, u"Journalix-CompressBackup", kCompressSetting);
  if (compress_) {
    std::u16string archiver;
    if (ldx::PluginOption::getPath(settings_, u"Journalix-7za", archiver) != 0) {
      throw ldx::Exception(kArchiverSetting, 0);
    }
    archiver_path_ = platform::Utf16ToUtf8(archiver);
    if (!platform::Exists(archiver_path_) || platform::IsDirectory(archiver_path_)) {
      // The code's own words, and the path looked for after them.
      const std::string words = platform::Utf16ToUtf8(
          ldx::CodeWords(ldx::TextsOf(reporter_), "Journalix", kArchiverMissing));
      const std::string path = platform::WithoutControls(archiver_path_);
      throw FileError(kArchiverMissing,
                      words.empty() ? "Journalix-7za names " + path + ", where no archiver is"
                                    : words + " (Journalix-7za: " + path + ")");
    }
  }
  const char16_t* tags = settings_->GetValue(u"Journalix-SaveTags");
  if (tags == nullptr) throw ldx::Exception(kSaveTagsSetting, 0);
  db_.saved_tags = ParseSaveTags(tags);
}

void LdxLog::Open() {
  if (!save_) return;
  {
    std::lock_guard<std::mutex> db_lock(db_mu_);
    std::lock_guard<std::mutex> queue_lock(queue_mu_);
    if (started_) return;
    if (!backup_missing_.empty()) Report(u"Journalix: " + backup_missing_);
    if (!archiver_) {
      LogArchiver::Options options;
      if (compress_) options.archiver_path = archiver_path_;
      options.backup_dir = db_.backup_dir;
      options.report = [this](const std::u16string& text) { Report(text); };
      options.news = [this](const std::u16string& text) { Tell(text); };
      options.warn = [this](const std::u16string& text) { Warn(text); };
      options.backup_mount_point = db_.backup_mount_point;
      options.move_retry = move_retry_;
      options.line_spacing = line_spacing_;
      // Numbers given beside the writer's rotations, never one twice.
      options.new_number = [this] { return db_.ReserveBackupFilePath(); };
      archiver_ = std::make_unique<LogArchiver>(std::move(options));
      db_.rotated = [this](const std::string& path) { archiver_->Add(path); };
    }
    // Files a stopped or killed run left, taken on before those rotated from
    // now on (an older current file among them).
    std::vector<std::string> left;
    try {
      left = db_.FilesLeft(compress_);
    } catch (const ldx::Exception& e) {
      Report(e.whatW());
    }
    db_.OpenCurrent();
    archiver_->Start(std::move(left));
    started_ = true;
  }
  writer_ = std::thread([this] { WriterLoop(); });
}

void LdxLog::SetQueueLimit(size_t bytes, std::chrono::milliseconds room_wait) {
  std::lock_guard<std::mutex> lock(queue_mu_);
  queue_limit_ = bytes;
  room_wait_ = room_wait;
}

size_t LdxLog::RowBytes(const LogDatabase::Row& row) {
  // What a queued row holds in memory, with its allocations' overhead.
  constexpr size_t kRowOverhead = sizeof(LogDatabase::Row) + 64;
  return kRowOverhead + row.tag.capacity() + row.subject.capacity() + row.data.capacity();
}

void LdxLog::SetRotationRetry(std::chrono::milliseconds interval) { rotation_retry_ = interval; }

void LdxLog::SetMoveRetry(std::chrono::milliseconds interval) { move_retry_ = interval; }

void LdxLog::SetLineSpacing(std::chrono::milliseconds spacing) {
  line_spacing_ = spacing;
  writer_failing_ = Episode(spacing);
}

void LdxLog::SetRetryTimes(std::chrono::milliseconds pause, std::chrono::milliseconds stop_grace) {
  retry_pause_ = pause;
  stop_grace_ = stop_grace;
}

void LdxLog::Queue(const char16_t* tag, const char16_t* subject, const unsigned char* data,
                   int length) {
  if (!save_) return;
  const std::u16string_view tag_text = tag != nullptr ? tag : u"";
  if (!db_.Saves(tag_text)) return;  // saved_tags is read-only once reading is over
  if (data != nullptr && length < 0) throw ldx::Exception(kNegativeLength, 0);
  // The texts are converted here, on the caller's thread, to keep the one
  // writer thread for the database.
  auto row = std::make_shared<LogDatabase::Row>();
  row->tag = platform::Utf16ToUtf8(tag_text);
  row->subject = platform::Utf16ToUtf8(subject != nullptr ? subject : u"");
  // The data is copied only once its room in the queue is taken: callers
  // waiting for room (big replies, many at once) hold no copy meanwhile.
  // Its buffer's pages cost nothing until the copy writes them.
  if (data != nullptr) row->data.reserve(static_cast<size_t>(length));
  const size_t bytes = RowBytes(*row);
  {
    std::unique_lock<std::mutex> lock(queue_mu_);
    // A record larger than the whole bound still goes into an empty queue.
    auto fits = [&] { return queue_bytes_ == 0 || queue_bytes_ + bytes <= queue_limit_; };
    if (!fits() && !room_cv_.wait_for(lock, room_wait_, fits)) {
      lock.unlock();
      CountDropped();
      return;
    }
    queue_bytes_ += bytes;
  }
  if (data != nullptr) row->data.assign(data, data + length);
  bool was_empty;
  {
    std::lock_guard<std::mutex> lock(queue_mu_);
    was_empty = queue_.empty();
    queue_.push_back(std::move(row));
  }
  // The writer waits only on an empty queue: waking it for every record
  // would cost a system call per record while it is busy anyway.
  if (was_empty) queue_cv_.notify_one();
}

void LdxLog::Write(const char16_t* tag, const char16_t* subject, const unsigned char* data,
                   int length) {
  try {
    Queue(tag, subject, data, length);
  } catch (const ldx::Exception& e) {
    Report(e.whatW());
  } catch (const std::exception& e) {
    Report(u"Journalix: " + platform::Utf8ToUtf16(e.what()));
  }
}

namespace {

// A line as an operator's terminal may show it: the store's lines name
// folders of the settings, files found in them and what the archiver said,
// and none of their control characters reaches the terminal.
std::u16string Shown(const std::u16string& text) {
  return platform::Utf8ToUtf16(platform::WithoutControls(platform::Utf16ToUtf8(text)));
}

}  // namespace

void LdxLog::Report(const std::u16string& text) { reporter_->Error(nullptr, Shown(text).c_str()); }

void LdxLog::ReportFailure(std::u16string text) {
  // The database's words for a commit that failed; a batch that failed here
  // stays queued and is written later.
  constexpr std::u16string_view kLost = u"what failed was not stored";
  if (const size_t at = text.find(kLost); at != std::u16string::npos) {
    text.replace(at, kLost.size(), u"the records wait in the queue and are written once it can be");
  }
  if (writer_failing_.Fail(text, text)) Report(text);
}

void LdxLog::Tell(const std::u16string& text) { reporter_->Info(nullptr, Shown(text).c_str()); }

void LdxLog::Warn(const std::u16string& text) { reporter_->Notice(nullptr, Shown(text).c_str()); }

void LdxLog::CountDropped() {
  std::lock_guard<std::mutex> lock(drop_mu_);
  ++dropped_;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_drop_report_) return;
  ReportDropped();
  next_drop_report_ = now + kDropReportInterval;
}

void LdxLog::SayDropped() {
  std::lock_guard<std::mutex> lock(drop_mu_);
  if (dropped_ > 0) ReportDropped();
}

void LdxLog::ReportDropped() {
  Report(korvex::FormatW(
      u"Journalix: the record queue was full (%d MiB waiting for the writer); %d records were "
      u"dropped",
      static_cast<int>(queue_limit_ / (1024 * 1024)), static_cast<int>(dropped_)));
  dropped_ = 0;
}

void LdxLog::WriterLoop() {
  using Clock = std::chrono::steady_clock;
  // Set while batches fail in the stop: the point at which the writer gives
  // up on the rows left, pushed on by every step the moves make, since
  // those make the room it waits for. kNever while batches succeed.
  constexpr Clock::time_point kNever = Clock::time_point::max();
  Clock::time_point give_up = kNever;
  uint64_t progress_seen = 0;
  Clock::time_point next_news{};
  // The records a stop gave up on, freed out of the queue's lock once
  // their count is said.
  std::deque<RowPtr> dropped;
  for (;;) {
    SayDueWriterLine();
    bool stopping;
    std::optional<GaveUp> gave_up;
    {
      std::unique_lock<std::mutex> lock(queue_mu_);
      const auto ready = [this] { return !queue_.empty() || !started_; };
      if (const auto due = writer_failing_.due()) {
        if (!queue_cv_.wait_until(lock, *due, ready)) continue;  // a held line's turn
      } else {
        queue_cv_.wait(lock, ready);
      }
      if (queue_.empty()) break;  // stopped and drained
      stopping = !started_;
      if (stopping) {
        const auto now = Clock::now();
        if (stop_by_ && now >= *stop_by_) {
          gave_up = DropAtStop(
              give_up != kNever || full_in_stop_ ? GiveUp::kDeadlineWithoutRoom : GiveUp::kDeadline,
              dropped);
        } else if (now >= give_up) {
          gave_up = DropAtStop(GiveUp::kNothingMoves, dropped);
        }
      }
    }
    if (gave_up) {
      SayGaveUp(*gave_up);
      break;
    }
    bool written = false;
    size_t freed = 0;
    try {
      std::lock_guard<std::mutex> lock(db_mu_);
      written = WriteBatch(&freed);
    } catch (const ldx::Exception& e) {
      ReportFailure(e.whatW());
    } catch (const std::exception& e) {
      ReportFailure(u"Journalix: " + platform::Utf8ToUtf16(e.what()));
    }
    if (written) {
      give_up = kNever;
      if (freed > 0) {
        bool drained;
        {
          std::lock_guard<std::mutex> lock(queue_mu_);
          drained = queue_.empty();
        }
        freed_since_trim_ += freed;
        // A backlog leaves its memory with the allocator: give it back to
        // the system once the queue is empty.
        if (drained && freed_since_trim_ >= kTrimAfterBytes) {
          malloc_trim(0);
          freed_since_trim_ = 0;
        }
      }
      continue;
    }
    // A batch that fails (a full disk, a file that cannot be opened) is
    // tried again after a pause instead of spinning; a stop cuts the pause.
    std::unique_lock<std::mutex> lock(queue_mu_);
    // Every record queued now waited for the failure to end: its end is
    // said once they are all in the file.
    behind_ = queue_.size();
    if (started_) {
      queue_cv_.wait_for(lock, retry_pause_, [this] { return !started_; });
      continue;
    }
    // In the stop the full files still move, and each makes room: the
    // grace runs only while nothing moves.
    full_in_stop_ = full_in_stop_ || log_disk_full_;
    const auto now = Clock::now();
    const uint64_t progress = archiver_ ? archiver_->progress() : 0;
    if (give_up == kNever || progress != progress_seen) {
      give_up = now + stop_grace_;
      progress_seen = progress;
    }
    if (now >= next_news) {
      SayStopLeft();
      next_news = now + kStopNewsInterval;
    }
    auto wake = now + std::min(retry_pause_, std::chrono::milliseconds(100));
    if (stop_by_) wake = std::min(wake, *stop_by_);
    queue_cv_.wait_until(lock, wake);
  }
  dropped.clear();
  SayDueWriterLine(/*last=*/true);
  std::lock_guard<std::mutex> lock(db_mu_);
  db_.Close();
}

void LdxLog::StopBy(std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard<std::mutex> lock(queue_mu_);
    stop_by_ = deadline;
  }
  queue_cv_.notify_all();
}

std::u16string LdxLog::WhyNotWritten() const {
  return log_disk_full_ || full_in_stop_ ? u"the log disk is full"
                                         : u"the log file cannot be written";
}

void LdxLog::SayStopLeft() {
  const size_t files = WaitingFiles();
  const int records = static_cast<int>(queue_.size());
  if (files == 0) {
    Tell(
        korvex::FormatW(u"Journalix: the stop waits for the log file to take records again: "
                        u"%d records are not written yet (%s)",
                        records, WhyNotWritten()));
    return;
  }
  Tell(korvex::FormatW(
      u"Journalix: the stop waits for the backup disk: %d records are not written yet (%s), "
      u"and %d log files wait to be moved to the backup folder %s",
      records, WhyNotWritten(), static_cast<int>(files), platform::Utf8ToUtf16(db_.backup_dir)));
}

LdxLog::GaveUp LdxLog::DropAtStop(GiveUp why, std::deque<RowPtr>& rows) {
  const GaveUp gave_up{why, queue_.size(), WaitingFiles()};
  // What the writer held back comes first, and the stop's line is the last
  // word on the records: a held failure said they wait to be written, which
  // the stop has made untrue, and is dropped; the failure's end still holds.
  if (const std::optional<Episode::Line> held = writer_failing_.Last(); held && !held->failure) {
    Tell(held->text);
  }
  rows.swap(queue_);
  queue_bytes_ = 0;
  return gave_up;
}

void LdxLog::SayGaveUp(const GaveUp& gave_up) {
  std::u16string line =
      korvex::FormatW(u"Journalix: stopped with %d records that could not be written",
                      static_cast<int>(gave_up.records));
  if (gave_up.why == GiveUp::kDeadline) {
    line += u" within the time the stop has: the writer had not reached them";
  } else if (gave_up.why == GiveUp::kDeadlineWithoutRoom) {
    line += u" within the time the stop has: " + WhyNotWritten() +
            (gave_up.files > 0 ? u" and the backup disk takes the files at its speed"
                               : std::u16string());
    // How many files still wait is known only once the mover has ended,
    // after what may outlast the time left: it has a line of its own.
    files_left_line_ = gave_up.files > 0;
  } else {
    line += korvex::FormatW(
        u": %s and no file moved to the backup folder for %d s", WhyNotWritten(),
        static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(stop_grace_).count()));
  }
  SayDropped();
  Report(line);
}

void LdxLog::SayFilesLeft() {
  if (!std::exchange(files_left_line_, false)) return;
  if (const size_t files = WaitingFiles(); files > 0) {
    Report(korvex::FormatW(
        u"Journalix: %d log files still wait to be moved to the backup folder %s, at the next "
        u"start",
        static_cast<int>(files), platform::Utf8ToUtf16(db_.backup_dir)));
  }
}

void LdxLog::SayDueWriterLine(bool last) {
  const std::optional<Episode::Line> line = last ? writer_failing_.Last() : writer_failing_.Due();
  if (!line) return;
  if (line->failure) {
    Report(line->text);
  } else {
    Tell(line->text);
  }
}

bool LdxLog::WriteBatch(size_t* freed) {
  // After a failed rotation no file is open: start a fresh current file.
  if (!db_.IsOpen()) db_.OpenCurrent();
  // A file already full (its limit was lowered since it was written) is
  // rotated before it takes more.
  if (db_.row_count() >= db_.row_limit) RotateWhenDue();
  sqlite3* conn = db_.connection();
  ldx::Database::Begin(conn);
  // Take the whole batch under one lock, so writers wait on the queue only
  // for a moment however long the batch takes to write. A file that cannot
  // be rotated takes whatever comes. A batch is bounded in bytes too: one
  // transaction larger than the log disk's room would never commit.
  std::vector<RowPtr> batch;
  {
    std::lock_guard<std::mutex> lock(queue_mu_);
    const size_t room = db_.row_count() < db_.row_limit
                            ? static_cast<size_t>(db_.row_limit - db_.row_count())
                            : queue_.size();
    size_t n = 0;
    for (size_t bytes = 0; n < std::min(room, queue_.size()); ++n) {
      bytes += RowBytes(*queue_[n]);
      if (n > 0 && bytes > batch_limit_) break;
    }
    batch.assign(std::make_move_iterator(queue_.begin()),
                 std::make_move_iterator(queue_.begin() + static_cast<std::ptrdiff_t>(n)));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  try {
    for (const RowPtr& row : batch) db_.Insert(*row);
    ldx::Database::Commit(conn);
  } catch (const ldx::Exception& e) {
    const bool disk_full = (sqlite3_extended_errcode(conn) & 0xff) == SQLITE_FULL;
    log_disk_full_ = disk_full;
    // What room a full disk has left may take a smaller batch.
    if (disk_full) batch_limit_ = std::max<size_t>(batch_limit_ / 2, 1);
    ReportFailure(e.whatW());
    {
      std::lock_guard<std::mutex> lock(queue_mu_);
      queue_.insert(queue_.begin(), batch.begin(), batch.end());
    }
    if (!sqlite3_get_autocommit(conn)) ldx::Database::Rollback(conn);
    // A log disk too small for a whole file fills before the file does: the
    // file goes early where its move to a backup folder on another disk
    // makes room and no file waiting to move will. One with nothing
    // committed would only be an empty number.
    if (db_.row_count() >= db_.row_limit ||
        (disk_full && db_.row_count() > 0 && (!archiver_ || archiver_->MovableFiles() == 0) &&
         db_.BackupOnAnotherDisk())) {
      RotateWhenDue();
    }
    return false;
  }
  // Counted only once committed: the rows of a batch rolled back are not in
  // the file.
  db_.CountRows(static_cast<int32_t>(batch.size()));
  log_disk_full_ = false;
  batch_limit_ = std::min(batch_limit_ * 2, kBatchByteLimit);
  // A full disk may take a few records in its free pages while thousands
  // still wait: the failure is over only once those that waited are in.
  behind_ -= std::min(behind_, batch.size());
  if (behind_ == 0) {
    if (const auto recovered = writer_failing_.Succeed([this] {
          return u"Journalix: " + platform::Utf8ToUtf16(db_.CurrentPath()) +
                 u" is written again; the records that waited are stored";
        })) {
      Tell(*recovered);
    }
  }
  // The batch's rows count against the bound until they are in the file.
  size_t bytes = 0;
  for (const RowPtr& row : batch) bytes += RowBytes(*row);
  batch.clear();
  {
    std::lock_guard<std::mutex> lock(queue_mu_);
    queue_bytes_ -= bytes;
  }
  room_cv_.notify_all();
  *freed = bytes;
  if (db_.row_count() >= db_.row_limit) {
    RotateWhenDue();
    queue_cv_.notify_all();
  }
  return true;
}

void LdxLog::RotateWhenDue() {
  const auto now = std::chrono::steady_clock::now();
  if (next_rotation_ && now < *next_rotation_) return;
  const std::optional<LogDatabase::MoveFailure> failed = db_.Rotate();
  const std::u16string current = platform::Utf8ToUtf16(db_.CurrentPath());
  if (!failed) {
    if (next_rotation_)
      Tell(u"Journalix: " + current + u" is renamed again; the log files rotate as before");
    next_rotation_.reset();
    return;
  }
  // Said once as the failures begin; every record meanwhile is kept.
  if (!next_rotation_) {
    const std::filesystem::path numbered(failed->numbered);
    Report(korvex::FormatW(
        u"Journalix: error code=%d: the full log file %s cannot be renamed to %s, neither in "
        u"the backup folder %s nor beside it: %s; its records stay in it, new records go on "
        u"into it past %d, and the rename is tried again every %d s",
        kMoveFailed, current, platform::Utf8ToUtf16(numbered.filename().string()),
        platform::Utf8ToUtf16(numbered.parent_path().string()),
        platform::Utf8ToUtf16(failed->error.message()), db_.row_limit,
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::seconds>(rotation_retry_).count())));
  }
  next_rotation_ = now + rotation_retry_;
}

}  // namespace journalix
