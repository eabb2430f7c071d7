// The host's budget of memory held for requests at once: the buffers of
// request bodies as they arrive and the replies the plug-ins build. One
// count of bytes held, shared by both; each taker brings its own limit (the
// connections their body budget, the replies theirs), so that a reply never
// takes room the bodies were promised and the other way round.
//
// Connections never block: they try, and wait for the room-freed hook to
// retry. Reply builders run on request threads, where blocking is how they
// wait: Take waits on a condition variable for bytes given back.
//
// Thread-safety: every function may be called from any thread. The hook is
// set before the first use and runs on the thread that gave bytes back.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace httplodes {

class MemoryBudget {
 public:
  size_t held() const { return held_.load(); }

  // Takes `bytes` when the bytes held then stay within `limit`. True when
  // taken.
  bool TryTake(size_t bytes, size_t limit);
  // Takes `bytes` whatever is held: for amounts too small to wait for.
  void Add(size_t bytes) { held_.fetch_add(bytes); }
  // Takes `bytes` within `limit`, waiting up to `wait` for room. An amount
  // beyond the whole limit is taken only when nothing else is held, so it
  // still goes alone rather than never.
  bool Take(size_t bytes, size_t limit, std::chrono::milliseconds wait);
  // Gives back bytes taken before; wakes the waiters and runs the hook.
  void Give(size_t bytes);

  // Runs after bytes were given back (the connections retry their reads).
  void set_room_freed(std::function<void()> hook) { room_freed_ = std::move(hook); }

 private:
  std::atomic<size_t> held_{0};
  std::function<void()> room_freed_;
  std::atomic<int> waiting_{0};
  std::mutex mu_;
  std::condition_variable room_;
};

}  // namespace httplodes
