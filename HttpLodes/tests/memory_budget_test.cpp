#include "HttpLodes/memory_budget.h"

#include "HttpLodes/host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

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

// Only the set number of requests wait for reply room at once; a wait in
// short steps keeps its place from its first refused step until it takes
// the room or its request ends, and a request past the waiters is refused
// at once.
TEST(MemoryBudgetTest, AtMostTheSetNumberOfRequestsWaitForReplyRoom) {
  using KxLodestarPlugin::IHost;
  constexpr uint64_t kMiB = 1024 * 1024;
  MemoryBudget budget;
  NullLog log;
  Host host(nullptr, nullptr, &log, nullptr);
  host.SetReplyBudget(&budget, 10 * kMiB, 1);
  ASSERT_EQ(host.TakeReplyMemoryOrRefuse(8 * kMiB, 0), IHost::kReplyMemoryTaken);
  EXPECT_EQ(host.TakeReplyMemoryOrRefuse(kMiB, 0), IHost::kReplyMemoryTaken);  // small: counted
  host.GiveReplyMemory(kMiB);

  std::promise<void> first_step;
  auto waiter = std::async(std::launch::async, [&] {
    Host::RequestScope scope(1);
    EXPECT_EQ(host.TakeReplyMemoryOrRefuse(8 * kMiB, 1), IHost::kReplyMemoryLater);
    first_step.set_value();
    int taken;
    while ((taken = host.TakeReplyMemoryOrRefuse(8 * kMiB, 50)) == IHost::kReplyMemoryLater) {
    }
    return taken;
  });
  first_step.get_future().wait();
  EXPECT_EQ(host.reply_waiters(), 1u);
  std::async(std::launch::async, [&] {
    Host::RequestScope scope(2);
    EXPECT_EQ(host.TakeReplyMemoryOrRefuse(8 * kMiB, 60000), IHost::kReplyMemoryRefused);
  }).get();
  host.GiveReplyMemory(8 * kMiB);
  EXPECT_EQ(waiter.get(), IHost::kReplyMemoryTaken);
  EXPECT_EQ(host.reply_waiters(), 0u);

  // A request that ends while it waits gives its place up.
  std::async(std::launch::async, [&] {
    Host::RequestScope scope(3);
    EXPECT_EQ(host.TakeReplyMemoryOrRefuse(8 * kMiB, 1), IHost::kReplyMemoryLater);
    EXPECT_EQ(host.reply_waiters(), 1u);
  }).get();
  EXPECT_EQ(host.reply_waiters(), 0u);
  host.GiveReplyMemory(8 * kMiB);
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace httplodes
