// The log store object: takes tagged records from any thread of the host and
// queues them; one writer thread moves them into the current log file
// (LogDatabase) in transactions and rotates the file when it is full. A
// LogArchiver moves the numbered files into the backup folder and, when
// compressing, archives them beside the writer, so a rotation costs the
// writer only a rename within its own file system.
//
// The queue is bounded in bytes (kQueueByteLimit, records waiting and the
// batch being written): when it is full, Write waits a short while for room,
// so callers slow to the writer's pace, and past that the record is dropped
// and counted. The count is reported at most once a minute.
//
// Created by JournalixCreateObject with the host's settings reader and
// messenger (both must outlive the object); destroyed through
// JournalixDeleteObject, which drains the queue first. With "Journalix-Save"
// set to "No" the object is inert: no file, no thread, every record dropped.
//
// Thread-safety: Write may be called from any thread at any time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Journalix/episode.h"
#include "Journalix/log_archiver.h"
#include "Journalix/log_database.h"
#include "kxlodestar/plugin.h"

namespace journalix {

class LdxLog : public KxLodestarPlugin::ILog {
 public:
  // Throws ldx::Exception 3010/3011 for a null argument, then the codes of
  // ReadSettings.
  LdxLog(KxLodestarPlugin::ISettings* settings, KxLodestarPlugin::IMessenger* reporter);
  // The stop: stops the writer after it has written what is queued. While batches
  // keep failing (a full log disk), the files rotated meanwhile go on
  // moving to the backup folder, and the writer waits for the room they
  // make, saying every few seconds what is left; it gives up on the rows
  // left (reported) once nothing has moved for the stop grace, or at the
  // time StopBy set. A running archiver is ended at once and no other
  // starts; the numbered files stay for the next start to archive. Once the
  // writer has ended, a copy under way ends at once too, its pieces left on
  // their way to the backup disk. The line on the records given up on comes
  // as the writer gives up, before anything whose time grows with the queue
  // or the load; the files still waiting are said once the mover has ended.
  ~LdxLog() override;  // Stop()
  // The stop the destructor makes, for a caller that must know it over
  // while the object is still there. Idempotent; one thread.
  void Stop();

  // The time by which the stop must be over (the one who asked for it kills
  // the host then): rows not written by then are dropped, and said. May be
  // called from any thread, before or during the stop.
  void StopBy(std::chrono::steady_clock::time_point deadline);

  // Reads and checks the Journalix-* settings; throws 3020-3030.
  void ReadSettings();

  // When saving is on: opens the current file and starts the writer and the
  // archiver's thread, which begins with what an earlier run left: its
  // hidden copies, swept without waiting for their pages (see
  // LogArchiver), and the files left waiting (and, when compressing,
  // unarchived). Throws the opening codes (3047, 3048, 3049, 3060, 3064,
  // 1204, 1205, 1250).
  void Open();

  // Queues one record; never waits for the database, only, while the queue
  // is full, up to the room wait for the writer to make room. A negative
  // length is refused (3040) and reported through the messenger: nothing
  // crosses the module boundary.
  void Write(const char16_t* tag, const char16_t* subject, const unsigned char* data,
             int length) override;

  // Throws ldx::Exception 3040 for a negative length; the checked form of
  // Write for callers inside the module.
  void Queue(const char16_t* tag, const char16_t* subject, const unsigned char* data, int length);

  // Time a failing batch waits before it is tried again, and how long in a
  // stop the writer keeps trying while nothing moves before it drops the
  // rest. For tests.
  void SetRetryTimes(std::chrono::milliseconds pause, std::chrono::milliseconds stop_grace);
  // The queue's bound and how long Write waits for room. For tests.
  void SetQueueLimit(size_t bytes, std::chrono::milliseconds room_wait);
  // How long after a failed rotation the next is tried. For tests.
  void SetRotationRetry(std::chrono::milliseconds interval);
  // How long a file the backup folder could not take waits before the next
  // try. For tests; takes effect at Open.
  void SetMoveRetry(std::chrono::milliseconds interval);
  // How far apart a failure's lines are said, and its end's (the writer's,
  // the moves', the archiver's). For tests; takes effect at Open.
  void SetLineSpacing(std::chrono::milliseconds spacing);

  static constexpr size_t kQueueByteLimit = 64 * 1024 * 1024;
  static constexpr std::chrono::milliseconds kRoomWait{250};
  static constexpr std::chrono::seconds kDropReportInterval{60};
  // While a full file cannot even be renamed beside itself, records go on
  // into it past its limit, and the rename is tried again this often.
  static constexpr std::chrono::seconds kRotationRetry{60};
  // How often a stop that waits for the backup disk says what is left.
  static constexpr std::chrono::seconds kStopNewsInterval{3};

 private:
  using RowPtr = std::shared_ptr<LogDatabase::Row>;

  void WriterLoop();
  // Writes one batch; false when it failed and its rows went back. `freed`:
  // the bytes of the rows written.
  bool WriteBatch(size_t* freed);
  // Rotates the full current file, unless rotations fail and the next try
  // is not due yet. REQUIRES: db_mu_ held; the writer thread.
  void RotateWhenDue();
  void Report(const std::u16string& text);  // an error
  void Tell(const std::u16string& text);    // good news
  void Warn(const std::u16string& text);    // a warning
  // A failure of the writer, each of its forms said once while failures go
  // on (writer_failing_): a failing batch is tried every retry pause, faster
  // in the stop's grace.
  void ReportFailure(std::u16string text);
  // Why the writer gives up on the rows left in a stop: nothing moved for
  // the grace while the log file took no records, or the stop's time is
  // over while it took none, or while it was still writing.
  enum class GiveUp { kNothingMoves, kDeadlineWithoutRoom, kDeadline };
  // How many records the writer gave up on in a stop, and why; how many
  // files waited to be moved then.
  struct GaveUp {
    GiveUp why;
    size_t records;
    size_t files;
  };
  // Drops the queue into `rows`, to be freed out of the lock once the stop's
  // line is said; says the lines still to say of them first. REQUIRES:
  // queue_mu_ held; the writer thread.
  GaveUp DropAtStop(GiveUp why, std::deque<RowPtr>& rows);
  // The stop's line on the records the writer gave up on, the last word on
  // them: said at once, before anything whose time grows with the queue or
  // the load (freeing the rows, closing the file, ending the threads), so
  // that a kill that follows the deadline finds the count said. The writer
  // thread, out of queue_mu_.
  void SayGaveUp(const GaveUp& gave_up);
  // The files the backup disk had not taken when the writer gave up for
  // want of room, counted once the mover has ended and said after the
  // stop's line, which could not know them.
  void SayFilesLeft();
  // What a stop that waits for room has left, said every few seconds.
  // REQUIRES: queue_mu_ held.
  void SayStopLeft();
  // Why the log file takes no records, for a line: its disk full or not.
  std::u16string WhyNotWritten() const;
  size_t WaitingFiles() const { return archiver_ ? archiver_->WaitingFiles() : 0; }
  // Says the writer's line held back (see episode.h) once its turn has
  // come, or at the end (`last`) whatever its turn. The writer thread only.
  void SayDueWriterLine(bool last = false);
  void CountDropped();
  void ReportDropped();  // REQUIRES: drop_mu_ held
  // The records dropped and not said yet, said now whatever the minute.
  void SayDropped();
  static size_t RowBytes(const LogDatabase::Row& row);

  KxLodestarPlugin::ISettings* const settings_;
  KxLodestarPlugin::IMessenger* const reporter_;
  bool save_ = false;          // written once by ReadSettings
  bool compress_ = false;      // likewise
  std::string archiver_path_;  // likewise; used when compressing
  // Likewise: why the backup folder could not be made, said at Open.
  std::u16string backup_missing_;

  std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::condition_variable room_cv_;
  std::deque<RowPtr> queue_;  // guarded by queue_mu_
  size_t queue_bytes_ = 0;    // queued and in the batch being written; guarded by queue_mu_
  bool started_ = false;      // guarded by queue_mu_
  std::optional<std::chrono::steady_clock::time_point> stop_by_;  // guarded by queue_mu_
  size_t queue_limit_ = kQueueByteLimit;
  std::chrono::milliseconds room_wait_ = kRoomWait;

  std::mutex drop_mu_;
  size_t dropped_ = 0;  // not yet reported; guarded by drop_mu_
  std::chrono::steady_clock::time_point next_drop_report_{};  // guarded by drop_mu_

  std::mutex db_mu_;
  LogDatabase db_;  // guarded by db_mu_

  static constexpr size_t kTrimAfterBytes = 16 * 1024 * 1024;
  size_t freed_since_trim_ = 0;  // writer thread only
  // What one transaction takes at most; halved at each batch a full disk
  // refused, down to one record, and doubled back at each one written.
  static constexpr size_t kBatchByteLimit = 8 * 1024 * 1024;
  size_t batch_limit_ = kBatchByteLimit;  // writer thread only
  bool log_disk_full_ = false;            // the last batch found it full; writer thread only
  // The log disk was full in the stop: the records left wait for room,
  // whether the last batch failed or not. Writer thread only.
  bool full_in_stop_ = false;
  // The writer's failures and its recovery (see episode.h).
  Episode writer_failing_;  // writer thread only
  // The records queued at the last failed batch that are not in the file
  // yet: its end is said once they are. Writer thread only.
  size_t behind_ = 0;
  // The writer gave up for want of room while files waited to be moved:
  // the stop says how many still wait once the mover has ended. Set by the
  // writer, read by the stop once the writer has ended.
  bool files_left_line_ = false;
  // Set while rotations fail: the file grows past its limit until then.
  std::optional<std::chrono::steady_clock::time_point> next_rotation_;  // writer thread only
  std::chrono::milliseconds rotation_retry_ = kRotationRetry;
  std::chrono::milliseconds move_retry_ = LogArchiver::kMoveRetry;
  std::chrono::milliseconds line_spacing_ = Episode::kSpacing;

  std::chrono::milliseconds retry_pause_{1000};
  std::chrono::milliseconds stop_grace_{5000};
  std::thread writer_;
  // Set by Open; told of every rotation by the writer.
  std::unique_ptr<LogArchiver> archiver_;
};

}  // namespace journalix
