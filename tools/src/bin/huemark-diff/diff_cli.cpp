/*
 * Turns huemark-diff's arguments into a DiffCli, or into the exit status to end with.
 * parse_diff_cli binds two required positional paths and the options to locals through CLI11, then
 * checks that the paths are not empty and vets the --min-delta text with parse_min_delta. Each
 * such failure is thrown as a ValidationError, so it takes the same exit path as the parser's own
 * errors.
 */
#include "huemark-diff/diff_cli.h"

#include <algorithm>
#include <charconv>
#include <string>

#include <CLI/CLI.hpp>

namespace huemark {

std::optional<double> parse_min_delta(std::string_view text) {
  // from_chars alone would take a minus sign, "inf" and "nan".
  const bool digits_and_point =
      std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  // At least one digit is required, so "" and "." fail here, while "2." and ".5" pass and
  // from_chars in fixed format reads them as 2 and 0.5.
  if (!digits_and_point || std::count(text.begin(), text.end(), '.') > 1 ||
      text.find_first_of("0123456789") == std::string_view::npos) {
    return std::nullopt;
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // The end check rejects anything from_chars left unread, and a from_chars error also gives
  // nullopt.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::variant<DiffCli, int> parse_diff_cli(int argc, const char* const* argv) {
  CLI::App app{
      "Compare two colour maps as huemark writes them: the surfaces added, removed and changed. Exit "
      "status: 0 when nothing is listed, 1 when something is, 2 on trouble",
      "huemark-diff"};
  std::string old_map;
  std::string new_map;
  // Kept as text and checked after parsing, so a bad value gets this tool's message;
  // capture_default_str shows this "0" in --help.
  std::string min_delta = "0";
  DiffCli cli;

  app.add_option("OLD", old_map, "The earlier colour map")->type_name("PATH")->required();
  app.add_option("NEW", new_map, "The later colour map")->type_name("PATH")->required();
  app.add_flag("--json", cli.json,
               "Write one JSON object per difference and line (JSON Lines); the summary line goes to standard error");
  app.add_option("--min-delta", min_delta,
                 "Leave out changed surfaces whose colour moved by less than E (CIE 1976 delta E, about 2 is just "
                 "noticeable); they count as unchanged")
      ->type_name("E")
      ->capture_default_str();

  try {
    app.parse(argc, argv);
    if (old_map.empty()) throw CLI::ValidationError("OLD", "the path must not be empty");
    if (new_map.empty()) throw CLI::ValidationError("NEW", "the path must not be empty");
    const std::optional<double> parsed = parse_min_delta(min_delta);
    if (!parsed) {
      throw CLI::ValidationError("--min-delta",
                                 "'" + min_delta + "' is not a non-negative decimal number such as 2 or 0.5");
    }
    cli.old_map = old_map;
    cli.new_map = new_map;
    cli.min_delta_e = *parsed;
  } catch (const CLI::ParseError& error) {
    // app.exit prints the help or the error and returns 0 for help; any other status is mapped to
    // 2, the tool's status for trouble.
    const int status = app.exit(error);
    return status == 0 ? 0 : 2;
  }
  return cli;
}

}  // namespace huemark
