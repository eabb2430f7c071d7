// The sender of the warning mails queued in t_sendmail: one round per tick of
// timer 1838, on a worker thread of its own. Each due row of type 1 is
// claimed (status 1), mailed by one run of the mail tool Mailprobe, and its
// outcome recorded: 10 sent; 2 failed, tried again 600 s after the attempt;
// 9 after the third failure. The first failure ends the round, and a row
// whose retry time has not come holds back every later row.
//
// A row is claimed only while it is still 0 or 2, so two rounds never mail
// it twice; rows a crash left in status 1 return to 2 at start-up. Every
// statement runs on a connection of its own.
//
// Thread-safety: RunRound may run on several threads at once (one round
// goes on, the others end at once); RequeueInterrupted before the first.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "HttpLodesMng/core/manager_texts.h"

namespace lodesmng {

class MailSender {
 public:
  using LogLine = std::function<void(int level, const std::string& text)>;

  MailSender(std::string data_folder, std::string program_folder, const ManagerTexts* texts,
             LogLine log);

  // Rows left in status 1 (the manager ended during an attempt) go back to
  // 2 with their count and date, so they are sent again.
  void RequeueInterrupted();

  // One round over the queue; returns when it is over.
  void RunRound();

  // The wait for the tool's log (60 s; tests shorten it).
  void set_tool_wait_ms(uint32_t ms) { tool_wait_ms_ = ms; }

 private:
  struct Row;
  int SendOne(const Row& row);
  bool Claim(int64_t id);
  void RecordResult(int64_t id, int status, int send_count);

  std::string data_folder_;
  std::string program_folder_;
  const ManagerTexts* texts_;
  LogLine log_;
  uint32_t tool_wait_ms_ = 60000;
  std::atomic<int64_t> round_stamp_{0};
};

}  // namespace lodesmng
