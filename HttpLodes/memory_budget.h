// A budget of memory held for requests at once: one count of bytes held,
// each taker bringing its limit. The host keeps two, so that neither takes
// the other's room: one for the buffers of request bodies as they arrive
// (the connections take steps within half of it, whole requests within all
// of it) and one for the replies the plug-ins build.
//
// Connections never block: they try, and wait for the room-freed hook to
// retry. Reply builders run on request threads, where blocking is how they
// wait: Take waits on a condition variable for bytes given back.
//
// Takers that hold bytes while they wait for more give none of them back
// until they get more, so room held only by waiters never comes. They wait
// in turn (Queue): the longest waiter takes when all that is held is held by
// waiters, whatever the limit, and the others wait on. A taker that keeps its
// turn while it holds anything (as the host's requests do) goes on first
// through all its steps, so only one of them at a time holds past the limit
// this way, and each goes when the ones before it are done.
//
// Thread-safety: every function may be called from any thread. The hook is
// set before the first use and runs on the thread that gave bytes back.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace httplodes {

class MemoryBudget {
 public:
  size_t held() const { return held_.load(); }

  // Takes `bytes` when the bytes held then stay within `limit`, or when the
  // taker holds all that is held: `own` is what it took before (a request's
  // earlier steps), so that one holder alone may grow past the limit rather
  // than wait for its own bytes. True when taken.
  bool TryTake(size_t bytes, size_t limit, size_t own = 0);
  // Takes `bytes` whatever is held: for amounts too small to wait for.
  void Add(size_t bytes) { held_.fetch_add(bytes); }
  // Takes `bytes` as TryTake does, waiting up to `wait` for room. An amount
  // beyond the whole limit is taken only when nothing but the taker's `own`
  // is held, so it still goes alone rather than never.
  // A waiter with a `turn` (from Queue) also takes when it is the longest
  // waiter and all that is held is held by waiters.
  bool Take(size_t bytes, size_t limit, std::chrono::milliseconds wait, size_t own = 0,
            std::uint64_t turn = 0);
  // Gives back bytes taken before; wakes the waiters and runs the hook.
  void Give(size_t bytes);

  // A new turn, later than every turn before it; never 0.
  std::uint64_t NextTurn() { return next_turn_.fetch_add(1) + 1; }
  // Counts the taker of `turn` among the waiters, holding `own`; again with
  // the same turn, sets what it holds. Until Unqueue.
  void Queue(std::uint64_t turn, size_t own);
  void Unqueue(std::uint64_t turn);

  // Runs after bytes were given back (the connections retry their reads).
  void set_room_freed(std::function<void()> hook) { room_freed_ = std::move(hook); }

 private:
  std::atomic<size_t> held_{0};
  std::function<void()> room_freed_;
  std::atomic<int> waiting_{0};
  std::atomic<std::uint64_t> next_turn_{0};
  std::mutex mu_;
  std::condition_variable room_;
  std::map<std::uint64_t, size_t> queued_;  // turn: bytes it holds; guarded by mu_
  size_t queued_held_ = 0;                  // their sum; guarded by mu_
};

}  // namespace httplodes
