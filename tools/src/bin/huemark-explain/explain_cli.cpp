/*
 * Turns huemark-explain's command line into an ExplainCli with CLI11. Options and positional ids
 * are parsed into locals, checked (non-empty paths, each id through parse_file_id) and only then
 * copied into the result. Every parse or validation failure goes through app.exit, which prints
 * the message.
 */
#include "huemark-explain/explain_cli.h"

#include <charconv>
#include <string>

#include <CLI/CLI.hpp>

#include "surface_colours/portal_dat_option.h"

namespace huemark {

std::optional<std::uint32_t> parse_file_id(std::string_view text) {
  // The prefix is dropped only when something follows it: "0x" alone keeps its 'x', and from_chars
  // then stops at the 'x' and the text is refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  // At most eight hex digits always fit in 32 bits.
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id, 16);
  // from_chars in base 16 takes no sign or space, so "-1", "+1" and " 1" fail here; the end check
  // refuses trailing text such as "12g" or the second prefix of "0x0x1".
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return id;
}

std::variant<ExplainCli, int> parse_explain_cli(int argc, const char* const* argv) {
  CLI::App app{"Explain how each surface of a portal archive gets its colour, or why it has none", "huemark-explain"};
  std::string portal_dat = kDefaultPortalDat;
  ExplainCli cli;
  std::vector<std::string> ids;
  std::string png_dir;

  app.add_option("--portal-dat", portal_dat, kPortalDatHelp)->type_name("PORTAL_DAT")->capture_default_str();
  app.add_flag("--json", cli.json, "Write one JSON object per surface and line (JSON Lines) instead of aligned text");
  app.add_flag("--failed", cli.failed_only, "Explain only the surfaces that failed");
  app.add_option("--png", png_dir,
                 "Write the texture each textured colour was counted from as a PNG into DIR (made when missing), one "
                 "file per texture and palette")
      ->type_name("DIR");
  app.add_option("ID", ids,
                 "Surface ids to explain, in hexadecimal with or without 0x, in the order given; every surface when "
                 "none are given")
      ->type_name("ID");

  try {
    app.parse(argc, argv);
    if (portal_dat.empty()) throw CLI::ValidationError("--portal-dat", "the path must not be empty");
    // count tells whether --png was given at all, so an empty --png path is refused, while leaving
    // the option out keeps png_dir empty.
    if (app.count("--png") != 0 && png_dir.empty()) throw CLI::ValidationError("--png", "the path must not be empty");
    for (const std::string& text : ids) {
      const std::optional<std::uint32_t> id = parse_file_id(text);
      if (!id) throw CLI::ValidationError("ID", "'" + text + "' is not a file id of 1 to 8 hexadecimal digits");
      cli.ids.push_back(*id);
    }
    cli.portal_dat = portal_dat;
    cli.png_dir = png_dir;
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    // Any nonzero status from app.exit becomes 2, the usage-error status.
    return status == 0 ? 0 : 2;
  }
  return cli;
}

}  // namespace huemark
