#include "surface_colours/colour_difference.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

namespace huemark {
namespace {

Rgb rgb_of(const nlohmann::json& channels) {
  return {channels.at(0).get<std::uint8_t>(), channels.at(1).get<std::uint8_t>(), channels.at(2).get<std::uint8_t>()};
}

// The table of colour pairs the compare view's colour_difference.js is tested against too
// (tests/colour_difference/pairs.json, worked out in 50-digit decimals by make_pairs.py): the
// page and the program agree on every pair.
TEST(DeltaE, GivesEveryPairOfTheSharedTableItsValue) {
  std::ifstream in(HUEMARK_COLOUR_PAIRS);
  ASSERT_TRUE(in) << HUEMARK_COLOUR_PAIRS;
  const nlohmann::json pairs = nlohmann::json::parse(in);
  ASSERT_FALSE(pairs.empty());
  for (const nlohmann::json& pair : pairs) {
    SCOPED_TRACE(pair.dump());
    const Rgb before = rgb_of(pair.at("before"));
    const Rgb after = rgb_of(pair.at("after"));
    // Double arithmetic stays far closer than this to the exact values.
    EXPECT_NEAR(delta_e(before, after), pair.at("delta_e").get<double>(), 1e-9);
    EXPECT_EQ(delta_e(before, after), delta_e(after, before));
    EXPECT_EQ(delta_e(before, after) == 0.0, before == after);
  }
}

}  // namespace
}  // namespace huemark
