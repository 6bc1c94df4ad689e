/*
 * Tests the id parser on accepted and refused texts, then parse_explain_cli on a command line
 * mixing options with positional ids, and on no arguments at all for the defaults.
 */
#include "huemark-explain/explain_cli.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace huemark {
namespace {

TEST(ParseFileId, HexadecimalWithOrWithoutPrefix) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> id;
  };
  // The refused cases are an empty text, a bare prefix, nine digits with and without prefix,
  // signs, spaces, a non-hex digit and a doubled prefix.
  const Case cases[] = {
      {"0x08000001", 0x08000001}, {"0X0800ABCD", 0x0800ABCD}, {"800abcd", 0x0800ABCD}, {"FFFFFFFF", 0xFFFFFFFF},
      {"0", 0},                   {"0x0", 0},                 {"", std::nullopt},      {"0x", std::nullopt},
      {"123456789", std::nullopt}, {"0x123456789", std::nullopt}, {"-1", std::nullopt}, {"+1", std::nullopt},
      {"0x 1", std::nullopt},     {"12g", std::nullopt},      {"0x0x1", std::nullopt}, {" 1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_file_id(c.text), c.id) << "'" << c.text << "'";
}

TEST(ParseExplainCli, OptionsAndIdsInOrder) {
  const char* argv[] = {"huemark-explain", "--json",   "0x08000002", "--portal-dat", "a.dat",
                        "8000001",         "--failed", "--png",      "out/textures"};
  const auto parsed = parse_explain_cli(9, argv);
  ASSERT_TRUE(std::holds_alternative<ExplainCli>(parsed));
  const ExplainCli& cli = std::get<ExplainCli>(parsed);
  EXPECT_EQ(cli.portal_dat, "a.dat");
  EXPECT_TRUE(cli.json);
  EXPECT_TRUE(cli.failed_only);
  // Ids keep the order given on the command line, unsorted: 0x08000002 came first.
  EXPECT_EQ(cli.ids, (std::vector<std::uint32_t>{0x08000002, 0x08000001}));
  EXPECT_EQ(cli.png_dir, "out/textures");

  const char* defaults[] = {"huemark-explain"};
  const ExplainCli plain = std::get<ExplainCli>(parse_explain_cli(1, defaults));
  EXPECT_EQ(plain.portal_dat, "/home/fenmoor/ac_base_dats/client_portal.dat");
  EXPECT_FALSE(plain.json);
  EXPECT_FALSE(plain.failed_only);
  EXPECT_TRUE(plain.ids.empty());
  // Without --png the directory stays empty, which explain takes as no PNGs to write.
  EXPECT_TRUE(plain.png_dir.empty());
}

}  // namespace
}  // namespace huemark
