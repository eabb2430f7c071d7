/*
 * Shows a growing log file in a read-only text view by polling. The constructor and a 500 ms timer
 * both call Follow, which stats the file, reads the bytes after offset_ and appends only complete
 * lines. A changed inode or a file shorter than offset_ restarts reading from the file's start,
 * and the first look at a large file skips to its last 256 KiB. Bytes after the last newline wait
 * in partial_ until their line ends.
 */
#include "HttpLodesMng/ui/log_monitor_window.h"

#include <sys/stat.h>

#include <QFontDatabase>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>

namespace lodesmng {
namespace {

constexpr int kFollowMs = 500;
// setMaximumBlockCount drops the oldest lines once the view holds this many.
constexpr int kKeptLines = 5000;
// A long log is shown from its last part only.
constexpr uint64_t kFirstLook = 256 * 1024;
// At most this much is read per call; the rest follows on later ticks.
constexpr uint64_t kReadAtOnce = 1024 * 1024;

}  // namespace

LogMonitorWindow::LogMonitorWindow(std::string log_file, const QString& title, QWidget* parent)
    : QWidget(parent, Qt::Window), log_file_(std::move(log_file)), view_(new QPlainTextEdit) {
  setObjectName(QStringLiteral("LogMonitorWindow"));
  setWindowTitle(title);
  view_->setObjectName(QStringLiteral("LogMonitorView"));
  view_->setReadOnly(true);
  view_->setLineWrapMode(QPlainTextEdit::NoWrap);
  view_->setMaximumBlockCount(kKeptLines);
  view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(view_);
  resize(760, 420);
  connect(&timer_, &QTimer::timeout, this, [this] { Follow(); });
  timer_.start(kFollowMs);
  Follow();
}

void LogMonitorWindow::Follow() {
  struct stat st {};
  // A file that does not exist yet is simply skipped until it appears.
  if (::stat(log_file_.c_str(), &st) != 0) return;
  const auto size = static_cast<uint64_t>(st.st_size);
  const auto identity = static_cast<uint64_t>(st.st_ino);
  if (identity != identity_ || size < offset_) {
    // A new file (the monitor rotated its log): from its start.
    const bool first = identity_ == 0;
    identity_ = identity;
    // Only the first file seen, with identity_ still 0, is cut short: a size of 1,000,000 gives an
    // offset of 1,000,000 - 262,144 = 737,856. Files after a rotation are read from 0.
    offset_ = first && size > kFirstLook ? size - kFirstLook : 0;
    partial_.clear();
  }
  if (size == offset_) return;
  std::ifstream in(log_file_, std::ios::binary);
  // A failed seek returns before offset_ moves, so the next call tries the same place again.
  if (!in.seekg(static_cast<std::streamoff>(offset_))) return;
  std::string bytes(static_cast<size_t>(std::min(size - offset_, kReadAtOnce)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // gcount is what was really read, which can be less if the file shrank after the stat; offset_
  // advances by that amount only.
  bytes.resize(static_cast<size_t>(in.gcount()));
  offset_ += bytes.size();
  partial_ += bytes;
  const size_t end = partial_.rfind('\n');
  if (end == std::string::npos) return;
  // Takes everything before the last newline. Earlier newlines stay inside, and appendPlainText
  // turns them into separate lines.
  QString lines = QString::fromUtf8(partial_.data(), static_cast<qsizetype>(end));
  partial_.erase(0, end + 1);
  QScrollBar* bar = view_->verticalScrollBar();
  // Scrolls to the new end only if the view was already at the bottom, so a user reading further
  // up keeps their place.
  const bool at_end = bar->value() == bar->maximum();
  view_->appendPlainText(lines);
  if (at_end) bar->setValue(bar->maximum());
}

}  // namespace lodesmng
