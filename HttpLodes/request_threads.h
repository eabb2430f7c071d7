// The request threads of the HTTP server and how many of them wait on its
// event loop.
//
// A request runs on the thread that read it, so a thread running a long
// request (a forward, a wait for the database's write lock, a big chart) is
// lost to the loop for as long. Two needs pull apart here: a few busy
// connections are served fastest by as few threads as there are cores, each
// taking the next event itself (every further thread waiting on the loop
// means wake-ups and hand-offs between threads for each event); and no
// connection should wait behind another's long request while a request
// thread is free.
//
// So only as many threads wait on the loop as the process has cores, and
// the other request threads wait aside. A watch looks at the running
// requests every few milliseconds while any runs: each request that was
// already running at its previous look takes a waiting thread into the
// loop in its place. Once such requests end, the loop gives threads back
// after their next event. A short request takes no thread into the loop; it
// wakes the watch when it begins while the watch sleeps, which the watch
// does after a look that found nothing run since its previous one: so after
// a quiet spell the first request costs a wake-up of the watch, while under
// steady load requests wake nothing. A long request costs one wake-up of a
// waiting thread besides. When every thread runs a long request, the loop
// waits for the first to end, as in any pool.
//
// Thread-safety: Start and Join on one controlling thread; RequestScope on
// any thread (outside the request threads it does nothing).
#pragma once

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace httplodes {

class RequestThreads {
  struct Slot;  // one request thread's running request, as the watch sees it

 public:
  // `threads` request threads in all (at least one) run `context`, of which
  // `loop_threads` (at least one, at most `threads`) wait on it while no
  // request runs long. `context` outlives the threads.
  RequestThreads(boost::asio::io_context& context, size_t threads, size_t loop_threads);
  ~RequestThreads();  // Join()
  RequestThreads(const RequestThreads&) = delete;
  RequestThreads& operator=(const RequestThreads&) = delete;

  void Start();
  // Ends the watch and the waiting threads, and waits for every thread;
  // those in the loop end once the context is stopped, each after the
  // handler it runs. Idempotent.
  void Join();

  // The cores this process may run on (at least one).
  static size_t Cores();

  // Marks the calling request thread as running a request for its lifetime.
  class RequestScope {
   public:
    RequestScope();
    ~RequestScope();
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;

   private:
    Slot* slot_;
  };

 private:
  void Run(Slot* slot);
  // Waits until the loop wants one more thread; false when stopping.
  bool Enter();
  // Called by a thread of the loop between two events: leaves the loop
  // while it holds more threads than it wants, until it wants them again.
  void LeaveIfSpare();
  void Watch();
  void WakeWatch();
  // The requests seen running at two looks in a row; updates each slot's
  // last look. Watch only.
  size_t CountLongRequests(bool* any_activity);

  boost::asio::io_context& context_;
  const size_t loop_threads_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::thread> threads_;
  std::thread watch_;

  // Threads in the loop (running a request or waiting for an event) and
  // how many the loop wants; in_loop_ changes under mu_ only.
  std::atomic<size_t> in_loop_{0};
  std::atomic<size_t> wanted_;
  std::atomic<bool> watch_asleep_{false};

  static thread_local Slot* current_;  // the calling request thread's

  std::mutex mu_;
  std::condition_variable aside_;  // the threads out of the loop
  std::condition_variable watch_wake_;
  bool stopping_ = false;  // guarded by mu_
};

}  // namespace httplodes
