#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace huemark {

// The parsed command line of huemark-explain.
struct ExplainCli {
  std::filesystem::path portal_dat;  // the portal archive to read
  bool json = false;                 // JSON Lines instead of aligned text
  bool failed_only = false;          // only the surfaces that failed
  std::filesystem::path png_dir;     // where to write each texture's PNG; empty for none
  std::vector<std::uint32_t> ids;    // the surfaces to explain, in this order; empty for all
};

// Parses the process arguments. On --help, or on a usage error, the parser's text has been
// printed and the exit status to end with is returned instead: 0 after help, 2 for usage
// errors.
[[nodiscard]] std::variant<ExplainCli, int> parse_explain_cli(int argc, const char* const* argv);

// A file id in hexadecimal, with or without "0x" or "0X": one to eight hex digits, the whole
// text consumed. Anything else is refused.
[[nodiscard]] std::optional<std::uint32_t> parse_file_id(std::string_view text);

}  // namespace huemark
