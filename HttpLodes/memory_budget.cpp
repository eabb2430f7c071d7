#include "HttpLodes/memory_budget.h"

namespace httplodes {

bool MemoryBudget::TryTake(size_t bytes, size_t limit, size_t own) {
  size_t held = held_.load();
  do {
    if (held + bytes > limit && held > own) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes));
  return true;
}

bool MemoryBudget::Take(size_t bytes, size_t limit, std::chrono::milliseconds wait, size_t own,
                        std::uint64_t turn) {
  if (TryTake(bytes, limit, own)) return true;
  const auto until = std::chrono::steady_clock::now() + wait;
  std::unique_lock<std::mutex> lock(mu_);
  // Counted before the next try, so a Give after a refused try sees the
  // waiter and notifies under the lock this wait holds.
  waiting_.fetch_add(1);
  const bool taken = room_.wait_until(lock, until, [&] {
    if (TryTake(bytes, limit, own)) return true;
    // Held only by waiters, the room never comes but by the longest one
    // going first. Bytes added meanwhile outside the lock are small ones.
    if (turn == 0 || queued_.empty() || queued_.begin()->first != turn) return false;
    if (held_.load() > queued_held_) return false;
    held_.fetch_add(bytes);
    return true;
  });
  waiting_.fetch_sub(1);
  return taken;
}

void MemoryBudget::Queue(std::uint64_t turn, size_t own) {
  std::lock_guard<std::mutex> lock(mu_);
  auto [at, added] = queued_.try_emplace(turn, own);
  if (!added) {
    queued_held_ -= at->second;
    at->second = own;
  }
  queued_held_ += own;
  // The longest waiter may now hold the only room still to come.
  room_.notify_all();
}

void MemoryBudget::Unqueue(std::uint64_t turn) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto at = queued_.find(turn); at != queued_.end()) {
    queued_held_ -= at->second;
    queued_.erase(at);
  }
  room_.notify_all();
}

void MemoryBudget::Give(size_t bytes) {
  if (bytes == 0) return;
  held_.fetch_sub(bytes);
  if (waiting_.load() > 0) {
    // Taking the lock orders this after a waiter's last refused try.
    std::lock_guard<std::mutex> lock(mu_);
    room_.notify_all();
  }
  if (room_freed_) room_freed_();
}

}  // namespace httplodes
