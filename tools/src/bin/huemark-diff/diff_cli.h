#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>

namespace huemark {

// The parsed command line of huemark-diff.
struct DiffCli {
  std::filesystem::path old_map;  // the earlier colour map
  std::filesystem::path new_map;  // the later one
  bool json = false;              // JSON Lines on standard output, the summary on standard error
  double min_delta_e = 0.0;       // changed surfaces that moved less are left out and count as unchanged
};

// Parses the process arguments. On --help, or on a usage error, the parser's text has been
// printed and the exit status to end with is returned instead: 0 after help, 2 for usage
// errors (as for any trouble).
[[nodiscard]] std::variant<DiffCli, int> parse_diff_cli(int argc, const char* const* argv);

// A --min-delta value: a non-negative decimal number, digits with an optional fraction
// ("2", "0.5", ".5", "2."). No sign, exponent, "inf" or "nan", and nothing around it.
[[nodiscard]] std::optional<double> parse_min_delta(std::string_view text);

}  // namespace huemark
