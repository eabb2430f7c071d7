// The log monitor's records in a window of their own: a read-only view of
// the log monitor's file <data>/Log/Logwarden.log that follows it as lines
// are added, and starts over when the file is rotated.
//
// Thread-safety: the UI thread.
#pragma once

#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <string>

namespace lodesmng {

class LogMonitorWindow : public QWidget {
 public:
  // `log_file` need not exist yet.
  LogMonitorWindow(std::string log_file, const QString& title, QWidget* parent = nullptr);

  // Reads what was added since the last look (the timer does it too).
  void Follow();

  const QPlainTextEdit* view() const { return view_; }

 private:
  std::string log_file_;
  uint64_t offset_ = 0;      // bytes of the file shown so far
  uint64_t identity_ = 0;    // inode of the file shown; a rotation changes it
  std::string partial_;      // the start of a line not ended yet
  QPlainTextEdit* view_;
  QTimer timer_;
};

}  // namespace lodesmng
