/*
 * Checks parse_min_delta against a table of accepted and rejected texts, and checks parse_diff_cli
 * for option order, defaults, usage errors and help.
 */
#include "huemark-diff/diff_cli.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace huemark {
namespace {

TEST(ParseMinDelta, NonNegativeDecimalsOnly) {
  struct Case {
    std::string text;
    std::optional<double> value;
  };
  // "007" shows that leading zeros are accepted, while "0x10" and "1,5" fail on their characters
  // before from_chars runs.
  const Case cases[] = {
      {"0", 0.0},
      {"2", 2.0},
      {"0.5", 0.5},
      {".5", 0.5},
      {"2.", 2.0},
      {"007", 7.0},
      {"1000.25", 1000.25},
      {"", std::nullopt},
      {".", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1e2", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1.2.3", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_min_delta(c.text), c.value) << "'" << c.text << "'";
}

// The program name goes first, since CLI11's parse skips the first element as argv does.
std::variant<DiffCli, int> parse(std::vector<const char*> args) {
  args.insert(args.begin(), "huemark-diff");
  return parse_diff_cli(static_cast<int>(args.size()), args.data());
}

TEST(ParseDiffCli, TwoMapsAndTheOptionsAnywhere) {
  const auto parsed = parse({"--min-delta", "2.5", "old.json", "--json", "new.json"});
  ASSERT_TRUE(std::holds_alternative<DiffCli>(parsed));
  const DiffCli& cli = std::get<DiffCli>(parsed);
  EXPECT_EQ(cli.old_map, "old.json");
  EXPECT_EQ(cli.new_map, "new.json");
  EXPECT_TRUE(cli.json);
  EXPECT_EQ(cli.min_delta_e, 2.5);

  // With no options, json stays false and min_delta_e takes the "0" default.
  const DiffCli plain = std::get<DiffCli>(parse({"a", "b"}));
  EXPECT_FALSE(plain.json);
  EXPECT_EQ(plain.min_delta_e, 0.0);
  EXPECT_EQ(std::get<DiffCli>(parse({"--min-delta=.5", "a", "b"})).min_delta_e, 0.5);
}

TEST(ParseDiffCli, UsageErrorsEndWithStatusTwo) {
  // Every case must end with status 2: missing or extra paths, empty paths, rejected --min-delta
  // values, --min-delta with no value, and an unknown option.
  const std::vector<std::vector<const char*>> cases = {
      {},
      {"a"},
      {"a", "b", "c"},
      {"", "b"},
      {"a", ""},
      {"--min-delta", "-1", "a", "b"},
      {"--min-delta", "x", "a", "b"},
      {"--min-delta", "1e3", "a", "b"},
      {"a", "b", "--min-delta"},
      {"--nope", "a", "b"},
  };
  for (const auto& args : cases) {
    const auto parsed = parse(args);
    ASSERT_TRUE(std::holds_alternative<int>(parsed)) << args.size();
    EXPECT_EQ(std::get<int>(parsed), 2);
  }
  // Help is the one exit through the error path that ends with status 0.
  EXPECT_EQ(std::get<int>(parse({"--help"})), 0);
}

}  // namespace
}  // namespace huemark
