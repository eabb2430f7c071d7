#include "HttpLodes/memory_budget.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "HttpLodes/host.h"

namespace httplodes {
namespace {

using std::chrono::milliseconds;

TEST(MemoryBudgetTest, TakesWithinEachTakersLimit) {
  MemoryBudget budget;
  EXPECT_TRUE(budget.TryTake(60, 100));
  EXPECT_FALSE(budget.TryTake(50, 100));
  EXPECT_TRUE(budget.TryTake(50, 200));  // another taker's limit
  budget.Add(30);                        // counted, never refused
  EXPECT_EQ(budget.held(), 140u);
  EXPECT_FALSE(budget.Take(10, 100, milliseconds(0)));
  budget.Give(140);
  // More than the whole limit goes only when nothing else is held.
  EXPECT_TRUE(budget.TryTake(150, 100));
  EXPECT_FALSE(budget.TryTake(150, 100));
  budget.Give(150);
  EXPECT_EQ(budget.held(), 0u);
  // A taker's own bytes are not held by others: alone, it grows past the
  // limit; beside another holder it keeps within it.
  ASSERT_TRUE(budget.TryTake(80, 100));
  EXPECT_TRUE(budget.TryTake(80, 100, 80));
  EXPECT_TRUE(budget.Take(80, 100, milliseconds(0), 160));
  budget.Add(1);
  EXPECT_FALSE(budget.TryTake(80, 100, 240));
  budget.Give(241);
  EXPECT_EQ(budget.held(), 0u);
}

TEST(MemoryBudgetTest, AWaitingTakerGetsTheRoomGivenBack) {
  MemoryBudget budget;
  std::atomic<int> freed{0};
  budget.set_room_freed([&] { freed.fetch_add(1); });
  ASSERT_TRUE(budget.TryTake(80, 100));
  auto waiter =
      std::async(std::launch::async, [&] { return budget.Take(50, 100, std::chrono::minutes(2)); });
  EXPECT_EQ(waiter.wait_for(milliseconds(0)), std::future_status::timeout);
  budget.Give(80);
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(budget.held(), 50u);
  EXPECT_EQ(freed.load(), 1);
}

using KxLodestarPlugin::IHost;
constexpr uint64_t kMiB = 1024 * 1024;

// A host whose replies take room of `budget_`, within the limit and the
// waiting places each test sets.
class ReplyRoomTest : public testing::Test {
 protected:
  MemoryBudget budget_;
  NullLog log_;
  Host host_{nullptr, nullptr, &log_, nullptr};
};

// Only the set number of requests wait for reply room at once; a wait in
// short steps keeps its place from its first refused step until it takes
// the room or its request ends, and a request past the waiters is refused
// at once.
TEST_F(ReplyRoomTest, AtMostTheSetNumberOfRequestsWaitForReplyRoom) {
  host_.SetReplyBudget(&budget_, 10 * kMiB, 1);
  ASSERT_EQ(host_.TakeReplyMemoryOrRefuse(8 * kMiB, 0), IHost::kReplyMemoryTaken);
  EXPECT_EQ(host_.TakeReplyMemoryOrRefuse(kMiB, 0), IHost::kReplyMemoryTaken);  // small: counted
  host_.GiveReplyMemory(kMiB);

  std::promise<void> first_step;
  auto waiter = std::async(std::launch::async, [&] {
    Host::RequestScope scope(1);
    EXPECT_EQ(host_.TakeReplyMemoryOrRefuse(8 * kMiB, 1), IHost::kReplyMemoryLater);
    first_step.set_value();
    int taken;
    while ((taken = host_.TakeReplyMemoryOrRefuse(8 * kMiB, 50)) == IHost::kReplyMemoryLater) {
    }
    return taken;
  });
  first_step.get_future().wait();
  EXPECT_EQ(host_.reply_waiters(), 1u);
  std::async(std::launch::async, [&] {
    Host::RequestScope scope(2);
    EXPECT_EQ(host_.TakeReplyMemoryOrRefuse(8 * kMiB, 60000), IHost::kReplyMemoryRefused);
  }).get();
  host_.GiveReplyMemory(8 * kMiB);
  EXPECT_EQ(waiter.get(), IHost::kReplyMemoryTaken);
  EXPECT_EQ(host_.reply_waiters(), 0u);

  // A request that ends while it waits gives its place up.
  std::async(std::launch::async, [&] {
    Host::RequestScope scope(3);
    EXPECT_EQ(host_.TakeReplyMemoryOrRefuse(8 * kMiB, 1), IHost::kReplyMemoryLater);
    EXPECT_EQ(host_.reply_waiters(), 1u);
  }).get();
  EXPECT_EQ(host_.reply_waiters(), 0u);
  host_.GiveReplyMemory(8 * kMiB);
  EXPECT_EQ(budget_.held(), 0u);
}

// The steps of one request count as one holder, whatever thread gives them
// back: a reply larger than the limit is taken in steps while nothing else is
// held, and waits while something is.
TEST_F(ReplyRoomTest, ARequestsOwnStepsNeverMakeItWait) {
  host_.SetReplyBudget(&budget_, 16 * kMiB, 1);
  Host::ReplyAccount account;
  {
    Host::RequestScope scope(1);
    Host::AccountScope counted(&account);
    for (int step = 0; step < 3; ++step) {
      ASSERT_EQ(host_.TakeReplyMemoryOrRefuse(8 * kMiB, 0), IHost::kReplyMemoryTaken) << step;
    }
    EXPECT_EQ(host_.TakeReplyMemoryOrRefuse(kMiB, 0), IHost::kReplyMemoryTaken);
    EXPECT_EQ(account.held.load(), 25 * kMiB);
    host_.GiveReplyMemory(kMiB);
  }
  // Given back on another thread: the account follows.
  std::thread([&] {
    Host::AccountScope counted(&account);
    host_.GiveReplyMemory(16 * kMiB);
  }).join();
  EXPECT_EQ(account.held.load(), 8 * kMiB);
  EXPECT_EQ(budget_.held(), 8 * kMiB);

  budget_.Add(kMiB);  // another request's small reply
  {
    Host::RequestScope scope(1);
    Host::AccountScope counted(&account);
    EXPECT_EQ(host_.TakeReplyMemoryOrRefuse(16 * kMiB, 0), IHost::kReplyMemoryLater);
    budget_.Give(kMiB);
    EXPECT_EQ(host_.TakeReplyMemoryOrRefuse(16 * kMiB, 0), IHost::kReplyMemoryTaken);
    host_.GiveReplyMemory(24 * kMiB);
  }
  EXPECT_EQ(account.held.load(), 0u);
  EXPECT_EQ(budget_.held(), 0u);
}

// A wait for reply room ends once the request's client has closed its
// connection or its sending side, refused as a wait that may not go on, and
// gives its waiting place back; ClientLeft then says why. Bytes the client
// sent ahead do not end it.
TEST_F(ReplyRoomTest, AWaitForReplyRoomEndsWhenTheClientIsGone) {
  host_.SetReplyBudget(&budget_, 8 * kMiB, 1);
  budget_.Add(8 * kMiB);  // held by another reply throughout
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed" : "its sending side shut");
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(write(pair[1], "GET / HTTP/1.1\r\n\r\n", 18), 18);  // sent ahead
    std::promise<void> waiting;
    auto waiter = std::async(std::launch::async, [&] {
      Host::RequestScope scope(1, pair[0]);
      EXPECT_EQ(host_.TakeReplyMemoryOrRefuse(8 * kMiB, 1), IHost::kReplyMemoryLater);
      EXPECT_FALSE(host_.ClientLeft());
      waiting.set_value();
      int taken;
      while ((taken = host_.TakeReplyMemoryOrRefuse(8 * kMiB, 200)) == IHost::kReplyMemoryLater) {
      }
      EXPECT_EQ(host_.reply_waiters(), 0u) << "its waiting place is given back at once";
      EXPECT_TRUE(host_.ClientLeft());
      return taken;
    });
    waiting.get_future().wait();
    EXPECT_EQ(host_.reply_waiters(), 1u);
    EXPECT_EQ(waiter.wait_for(milliseconds(300)), std::future_status::timeout);
    if (closed) {
      close(pair[1]);
    } else {
      shutdown(pair[1], SHUT_WR);
    }
    EXPECT_EQ(waiter.get(), IHost::kReplyMemoryRefused);
    close(pair[0]);
    if (!closed) close(pair[1]);
  }
  budget_.Give(8 * kMiB);
}

// A library built to call again on anything but Taken and Refused, its own
// deadline far off, stops with the call under way when its client leaves:
// no call after it finds the client gone.
TEST_F(ReplyRoomTest, ACallerThatStopsOnlyWhenRefusedStopsOnceItsClientIsGone) {
  host_.SetReplyBudget(&budget_, 8 * kMiB, 1);
  budget_.Add(8 * kMiB);  // held by another reply throughout
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::atomic<bool> gone{false};
  std::promise<void> waiting;
  struct Calls {
    int last;
    int after_leaving;  // those begun once the client was about to leave
  };
  auto caller = std::async(std::launch::async, [&] {
    Host::RequestScope scope(1, pair[0]);
    Calls calls{IHost::kReplyMemoryLater, 0};
    // Bounded, so that a host that answers otherwise fails the test rather
    // than spin on.
    for (int call = 0; call < 10000; ++call) {
      const bool leaving = gone.load();
      calls.last = host_.TakeReplyMemoryOrRefuse(8 * kMiB, 200);
      if (call == 0) waiting.set_value();
      if (leaving) ++calls.after_leaving;
      if (calls.last == IHost::kReplyMemoryTaken || calls.last == IHost::kReplyMemoryRefused) break;
    }
    return calls;
  });
  waiting.get_future().wait();
  gone.store(true);
  close(pair[1]);
  const Calls calls = caller.get();
  EXPECT_EQ(calls.last, IHost::kReplyMemoryRefused);
  EXPECT_LE(calls.after_leaving, 1);
  EXPECT_EQ(host_.reply_waiters(), 0u);
  close(pair[0]);
  budget_.Give(8 * kMiB);
}

// Requests that hold their first steps while they wait for their next one
// wait only on each other, and none of them gives its room back while it
// waits: the longest waiter takes past the limit, and the others follow it
// one after another as each reply is sent.
TEST_F(ReplyRoomTest, WaitersHoldingStepsGoOneAfterAnother) {
  for (const size_t requests : {2, 3}) {
    SCOPED_TRACE(std::to_string(requests) + " requests");
    host_.SetReplyBudget(&budget_, 8 * kMiB, requests);
    std::atomic<size_t> holding{0};
    std::atomic<size_t> most_held{0};
    std::vector<std::future<int>> answered;
    for (size_t i = 0; i < requests; ++i) {
      answered.push_back(std::async(std::launch::async, [&, i] {
        Host::ReplyAccount account;
        Host::RequestScope scope(static_cast<int>(i) + 1);
        Host::AccountScope counted(&account);
        EXPECT_EQ(host_.TakeReplyMemoryOrRefuse(3 * kMiB, 0), IHost::kReplyMemoryTaken);
        // Every one holds its first step before any asks for its next.
        holding.fetch_add(1);
        while (holding.load() < requests) std::this_thread::yield();
        int taken;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((taken = host_.TakeReplyMemoryOrRefuse(16 * kMiB, 200)) ==
                   IHost::kReplyMemoryLater &&
               std::chrono::steady_clock::now() < until) {
        }
        if (taken == IHost::kReplyMemoryTaken) {
          const size_t now = budget_.held();
          size_t most = most_held.load();
          while (now > most && !most_held.compare_exchange_weak(most, now)) {
          }
        }
        host_.GiveReplyMemory(account.held.load());  // its reply was sent
        return taken;
      }));
    }
    for (auto& request : answered) EXPECT_EQ(request.get(), IHost::kReplyMemoryTaken);
    EXPECT_LE(most_held.load(), (3 * requests + 16) * kMiB) << "past the limit, one at a time";
    EXPECT_EQ(host_.reply_waiters(), 0u);
    EXPECT_EQ(budget_.held(), 0u);
  }
}

}  // namespace
}  // namespace httplodes
