#include "HttpLodes/request_threads.h"

#include <sched.h>

#include <algorithm>

namespace httplodes {
namespace {

// How often the watch looks while requests run: a request running at two
// looks in a row is long, so a connection waits at most about twice this
// behind one before another thread takes the loop.
constexpr auto kWatchTick = std::chrono::milliseconds(2);

}  // namespace

// Written by its own thread only; read by the watch.
struct RequestThreads::Slot {
  RequestThreads* owner = nullptr;
  // Twice the requests begun, plus one while one runs: a request running
  // at two looks with the same value has run at least since the first.
  std::atomic<uint64_t> state{0};
  uint64_t seen = 0;  // the watch's previous look
};

thread_local RequestThreads::Slot* RequestThreads::current_ = nullptr;

RequestThreads::RequestThreads(boost::asio::io_context& context, size_t threads,
                               size_t loop_threads)
    : context_(context),
      loop_threads_(std::clamp<size_t>(loop_threads, 1, std::max<size_t>(threads, 1))),
      wanted_(loop_threads_) {
  for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i) {
    slots_.push_back(std::make_unique<Slot>());
    slots_.back()->owner = this;
  }
}

RequestThreads::~RequestThreads() { Join(); }

size_t RequestThreads::Cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<size_t>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void RequestThreads::Start() {
  for (auto& slot : slots_) {
    threads_.emplace_back([this, slot = slot.get()] { Run(slot); });
  }
  watch_ = std::thread([this] { Watch(); });
}

void RequestThreads::Join() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  aside_.notify_all();
  watch_wake_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  if (watch_.joinable()) watch_.join();
}

void RequestThreads::Run(Slot* slot) {
  current_ = slot;
  while (Enter()) {
    for (;;) {
      context_.run_one();
      if (context_.stopped()) return;
      if (in_loop_.load(std::memory_order_relaxed) > wanted_.load(std::memory_order_relaxed)) {
        LeaveIfSpare();
      }
    }
  }
}

bool RequestThreads::Enter() {
  std::unique_lock<std::mutex> lock(mu_);
  aside_.wait(lock, [this] { return stopping_ || in_loop_.load() < wanted_.load(); });
  if (stopping_) return false;
  in_loop_.fetch_add(1);
  return true;
}

void RequestThreads::LeaveIfSpare() {
  std::unique_lock<std::mutex> lock(mu_);
  if (stopping_ || in_loop_.load() <= wanted_.load()) return;
  in_loop_.fetch_sub(1);
  aside_.wait(lock, [this] { return stopping_ || in_loop_.load() < wanted_.load(); });
  // At a stop the thread goes back to the loop, which has ended, and leaves.
  in_loop_.fetch_add(1);
}

RequestThreads::RequestScope::RequestScope() : slot_(current_) {
  if (slot_ == nullptr) return;
  // The store and the load below pair with the watch's, in the other order,
  // before it sleeps: one of the two sees the other.
  slot_->state.store(slot_->state.load(std::memory_order_relaxed) + 3);
  if (slot_->owner->watch_asleep_.load()) slot_->owner->WakeWatch();
}

RequestThreads::RequestScope::~RequestScope() {
  if (slot_ != nullptr) slot_->state.fetch_sub(1, std::memory_order_release);
}

void RequestThreads::WakeWatch() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    watch_asleep_.store(false);
  }
  watch_wake_.notify_one();
}

size_t RequestThreads::CountLongRequests(bool* any_activity) {
  size_t long_requests = 0;
  for (auto& slot : slots_) {
    const uint64_t state = slot->state.load();
    if (state != slot->seen || (state & 1) != 0) *any_activity = true;
    if ((state & 1) != 0 && state == slot->seen) ++long_requests;
    slot->seen = state;
  }
  return long_requests;
}

void RequestThreads::Watch() {
  for (;;) {
    bool active = false;
    const size_t long_requests = CountLongRequests(&active);
    const size_t wanted = std::min(slots_.size(), loop_threads_ + long_requests);
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (stopping_) return;
      if (wanted != wanted_.load()) {
        wanted_.store(wanted);
        for (size_t i = in_loop_.load(); i < wanted; ++i) aside_.notify_one();
      }
      if (!active) {
        // Nothing ran since the last look: sleep until a request begins.
        watch_asleep_.store(true);
        bool running = false;
        for (auto& slot : slots_) running = running || (slot->state.load() & 1) != 0;
        if (running) {
          watch_asleep_.store(false);
        } else {
          watch_wake_.wait(lock, [this] { return stopping_ || !watch_asleep_.load(); });
          continue;
        }
      }
    }
    // A sleep, not a timed wait on a condition: between looks the watch is
    // no waiter that a request or a stop would need to wake.
    std::this_thread::sleep_for(kWatchTick);
  }
}

}  // namespace httplodes
