#include "lib/work_budget.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace dat {
namespace {

// The limit is the archive's length and the slack; a charge that would pass it is refused
// whole and leaves the budget as it was, however large (no overflow near 2^64).
TEST(WorkBudget, RefusesWhatWouldPassTheLimitAndChargesNothingThen) {
  WorkBudget budget(1000);
  EXPECT_EQ(budget.limit(), 1000 + WorkBudget::kSlack);
  EXPECT_TRUE(budget.charge(600));
  EXPECT_FALSE(budget.charge(budget.limit() - 599));
  EXPECT_FALSE(budget.charge(~std::uint64_t{0}));
  EXPECT_EQ(budget.spent(), 600u);
  EXPECT_TRUE(budget.charge(budget.limit() - 600));
  EXPECT_EQ(budget.spent(), budget.limit());
  EXPECT_TRUE(budget.charge(0));
  EXPECT_FALSE(budget.charge(1));
}

}  // namespace
}  // namespace dat
