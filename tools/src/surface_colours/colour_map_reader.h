#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "surface_colours/colour.h"

namespace huemark {

// Why a file is not a colour map: the system's refusal to read it, or the first thing in its
// text that a map huemark writes could not hold. Each kind names the fields it sets.
struct ColourMapError {
  enum class Kind {
    Unreadable,   // opening or reading failed: `os_error` (an errno value)
    TooLarge,     // longer than kMaxColourMapBytes
    Empty,        // no bytes at all (a write that never happened, say)
    NotJson,      // the text is not JSON: `line` and `column` where the parser stopped, `detail` why
    NotAnObject,  // the top level is another value (`detail`: "an array", "null", "5", ...): `line`
    BadKey,       // `key` is not "0x" and 8 upper-case hexadecimal digits: `line`
    NotASurface,  // `key` is a file id whose top byte is not 0x08: `line`, `detail` that byte in hex
    DuplicateId,  // `key` appears a second time: `line`
    BadColour,    // the value of `key` is not three integers from 0 to 255: `line`, `detail` what it is
  };

  Kind kind = Kind::Unreadable;
  int os_error = 0;
  std::size_t line = 0;    // counted from 1
  std::size_t column = 0;  // in bytes, counted from 1
  std::string key{};       // as JSON text, quotes and escapes included, cut short when long
  std::string detail{};
};

// What is wrong, for "FILE: <text>": the system's text for Unreadable ("No such file or
// directory (os error 2)"), else "not JSON: line 3, column 17: ..." or
// "not a colour map: line 2: ...".
[[nodiscard]] std::string colour_map_error_text(const ColourMapError& error);

// More than any colour map takes: 2^24 surface ids in huemark's own layout need about 550 MiB.
// A file that goes on past this (/dev/zero, say) is refused rather than read into memory.
inline constexpr std::size_t kMaxColourMapBytes = std::size_t{1} << 30;

// Reads a colour map from its JSON text: an object whose keys are surface ids ("0x" and 8
// upper-case hex digits, top byte 0x08), each once, in any order, and whose values are
// [r, g, b] with integers from 0 to 255. Whitespace and layout are free, as JSON allows.
// Numbers such as 1.0 or 1e2 are not integers here: huemark never writes them.
[[nodiscard]] std::expected<ColourMap, ColourMapError> parse_colour_map(std::string_view text);

// Reads the file at `path` (a regular file, a pipe, anything that can be read to its end) and
// parses it as above.
[[nodiscard]] std::expected<ColourMap, ColourMapError> read_colour_map(const std::filesystem::path& path);

}  // namespace huemark
