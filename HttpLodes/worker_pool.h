// The threads that run the plug-ins' requests, apart from the threads that
// read and write the connections, so that a slow request (a busy database,
// a large upload to parse) never holds up other connections.
//
// Tasks run in the order they were posted. Stop() lets the queued tasks run
// to their end and joins the threads.
//
// Thread-safety: Post may be called from any thread; Stop from one thread,
// once, and not from a worker.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace httplodes {

class WorkerPool {
 public:
  explicit WorkerPool(size_t threads);
  ~WorkerPool();  // Stop()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`. After Stop() the task is dropped.
  void Post(std::function<void()> task);

  void Stop();

  size_t size() const { return threads_.size(); }

 private:
  void Work();

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;  // guarded by mu_
  bool stopping_ = false;                    // guarded by mu_
  std::vector<std::thread> threads_;
};

}  // namespace httplodes
