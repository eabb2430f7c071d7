#include "HttpLodes/memory_budget.h"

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

}  // namespace
}  // namespace httplodes
