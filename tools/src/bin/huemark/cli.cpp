/*
 * Reads huemark's command line into a Cli. CLI11 collects --portal-dat, --out and --limit as
 * strings, each starting from its default. After parsing, empty paths are rejected and the limit
 * is checked by parse_limit. Every failure becomes a CLI::ParseError, so one catch reports them
 * all through app.exit. The result is either the filled Cli or an exit status of 0 (for example
 * --help) or 2.
 */
#include "huemark/cli.h"

#include <charconv>
#include <string>

#include <CLI/CLI.hpp>

#include "surface_colours/portal_dat_option.h"

namespace huemark {
namespace {

constexpr const char* kAbout = "Emit per-surface dominant-colour JSON for the quorrel fill path";
constexpr const char* kDefaultOut = "apps/mirewold-web/data/huemark.json";

}  // namespace

// An optional leading '+' is accepted, followed by ASCII digits only. Empty text, a lone "+",
// "-1", "0x10" and surrounding spaces give nullopt, while "010" reads as decimal 10. A value above
// the 64-bit maximum, such as 18446744073709551616, makes from_chars report out of range, which
// also gives nullopt.
std::optional<std::uint64_t> parse_limit(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::variant<Cli, int> parse_cli(int argc, const char* const* argv) {
  CLI::App app{kAbout, "mirewold-tools"};
  // These defaults are what capture_default_str shows in the help text.
  std::string portal_dat = kDefaultPortalDat;
  std::string out = kDefaultOut;
  // Taken as text and parsed here: the parser's own conversion would wrap -1, saturate
  // on overflow and read 0x10 or 010 as hexadecimal or octal.
  std::string limit = "0";

  app.add_option("--portal-dat", portal_dat, kPortalDatHelp)
      ->type_name("PORTAL_DAT")
      ->capture_default_str();
  app.add_option("--out", out,
                 "Output JSON path. Default writes alongside the mirewold-web data directory so the runtime can "
                 "fetch it relative to its own URL")
      ->type_name("OUT")
      ->capture_default_str();
  app.add_option("--limit", limit,
                 "Optional max number of surfaces to process (handy for smoke tests). `0` means \"all\"")
      ->type_name("LIMIT")
      ->capture_default_str();

  Cli cli;
  try {
    app.parse(argc, argv);
    if (portal_dat.empty()) throw CLI::ValidationError("--portal-dat", "the path must not be empty");
    if (out.empty()) throw CLI::ValidationError("--out", "the path must not be empty");
    const std::optional<std::uint64_t> parsed = parse_limit(limit);
    if (!parsed) {
      throw CLI::ValidationError("--limit", "'" + limit + "' is not a decimal number from 0 to 18446744073709551615");
    }
    // Fields are assigned only after every check has passed.
    cli.portal_dat = portal_dat;
    cli.out = out;
    cli.limit = *parsed;
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    // app.exit prints the message and returns 0 for a help request and nonzero for an error; every
    // nonzero status becomes 2.
    return status == 0 ? 0 : 2;
  }
  return cli;
}

}  // namespace huemark
