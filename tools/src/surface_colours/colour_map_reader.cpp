#include "surface_colours/colour_map_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "error/io_error.h"
#include "utils/lossy_utf8.h"

namespace huemark {
namespace {

using json = nlohmann::json;
using Kind = ColourMapError::Kind;

// Hands the parser the text one byte at a time and keeps in `*read` how far it has got, so
// that a fault found in a key or a value can be placed on its line. Every copy the parser
// makes shares that one position.
class TrackedCursor {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedCursor(const char* at, const char** read) : at_(at), read_(read) {}

  reference operator*() const { return *at_; }
  TrackedCursor& operator++() {
    *read_ = ++at_;
    return *this;
  }
  TrackedCursor operator++(int) {
    TrackedCursor before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const TrackedCursor& a, const TrackedCursor& b) { return a.at_ == b.at_; }

 private:
  const char* at_;
  const char** read_;
};

// Line and column (both from 1) of the byte at `offset`.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n');
  const std::size_t column = offset - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
  return {line, column};
}

// `text` cut short (at a character's start) when it is longer than `longest` bytes, so that a
// stray megabyte-long key or number in a file does not become a megabyte-long message.
std::string cut_short(std::string_view text, std::size_t longest) {
  if (text.size() <= longest) return std::string(text);
  std::size_t cut = longest - 3;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

constexpr std::size_t kLongestQuote = 40;

// A key as it is quoted in messages: JSON text, every byte that is not printable ASCII escaped.
std::string quoted_key(const std::string& key) { return json(cut_short(key, kLongestQuote)).dump(-1, ' ', true); }

// The id a key names when it is "0x" and exactly 8 upper-case hexadecimal digits.
std::optional<std::uint32_t> id_of_key(std::string_view key) {
  if (key.size() != 10 || !key.starts_with("0x")) return std::nullopt;
  const std::string_view digits = key.substr(2);
  const bool upper_hex = std::all_of(digits.begin(), digits.end(),
                                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
  if (!upper_hex) return std::nullopt;
  std::uint32_t id = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), id, 16);
  return id;
}

// The parser's own description of a syntax error, without the "[json.exception.parse_error.101]
// parse error at line 1, column 2: " it puts in front (the position is given separately). It
// quotes the token it read last, which may be long and need not be UTF-8.
std::string syntax_error_reason(const nlohmann::detail::exception& error, const std::string& last_token) {
  std::string_view what = error.what();
  const std::size_t column = what.find("column ");
  const std::size_t colon = column == std::string_view::npos ? column : what.find(": ", column);
  if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
  std::string reason(what);
  const std::string quoted = "'" + last_token + "'";
  if (const std::size_t at = reason.find(quoted); at != std::string::npos) {
    reason.replace(at, quoted.size(), "'" + cut_short(last_token, kLongestQuote) + "'");
  }
  return dat::lossy_utf8(reason);
}

// Builds the map from the parser's events, stopping at the first thing a colour map cannot
// hold. Depth 0 is outside everything, 1 inside the map, 2 inside one colour.
class MapBuilder {
 public:
  MapBuilder(std::string_view text, const char** read) : text_(text), read_(read) {}

  ColourMap& map() { return map_; }
  std::optional<ColourMapError>& error() { return error_; }

  // A value that is neither a colour nor the map: what it is, for a message.
  bool null() { return other_value("null"); }
  bool boolean(bool value) { return other_value(value ? "true" : "false"); }
  bool number_integer(json::number_integer_t value) {
    if (depth_ == 2 && value >= 0 && value <= 255) return channel(static_cast<std::uint8_t>(value));
    return other_value(fmt::format("{}", value));
  }
  bool number_unsigned(json::number_unsigned_t value) {
    if (depth_ == 2 && value <= 255) return channel(static_cast<std::uint8_t>(value));
    return other_value(fmt::format("{}", value));
  }
  bool number_float(json::number_float_t, const json::string_t& token) {
    return other_value(cut_short(token, kLongestQuote));
  }
  bool string(json::string_t&) { return other_value("a string"); }
  bool binary(json::binary_t&) { return other_value("binary data"); }

  bool start_object(std::size_t) {
    if (depth_ != 0) return other_value("an object");
    depth_ = 1;
    return true;
  }
  bool end_object() {
    depth_ = 0;
    return true;
  }

  bool key(json::string_t& key) {
    const std::optional<std::uint32_t> id = id_of_key(key);
    if (!id) return fail({.kind = Kind::BadKey, .key = quoted_key(key)});
    if ((*id & 0xFF000000) != 0x08000000) {
      return fail({.kind = Kind::NotASurface, .key = quoted_key(key), .detail = key.substr(2, 2)});
    }
    // The entry is made now and its colour filled in at the end of the value: one lookup.
    const auto [entry, added] = map_.try_emplace(*id);
    if (!added) return fail({.kind = Kind::DuplicateId, .key = quoted_key(key)});
    entry_ = entry;
    return true;
  }

  bool start_array(std::size_t) {
    if (depth_ != 1) return other_value("an array");
    depth_ = 2;
    channels_ = 0;
    return true;
  }
  bool end_array() {
    if (channels_ != 3) {
      return bad_colour(fmt::format("it has {} entr{}", channels_, channels_ == 1 ? "y" : "ies"));
    }
    entry_->second = Rgb{colour_[0], colour_[1], colour_[2]};
    depth_ = 1;
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& error) {
    // `position` counts the bytes read, the offending one included.
    const auto [line, column] = line_and_column(text_, position > 0 ? position - 1 : 0);
    error_ = ColourMapError{
        .kind = Kind::NotJson, .line = line, .column = column, .detail = syntax_error_reason(error, last_token)};
    return false;
  }

 private:
  bool channel(std::uint8_t value) {
    if (channels_ == 3) return bad_colour("it has more than 3 entries");
    colour_[channels_++] = value;
    return true;
  }

  bool other_value(std::string what) {
    switch (depth_) {
      case 0:
        return fail({.kind = Kind::NotAnObject, .detail = std::move(what)});
      case 1:
        return bad_colour("it is " + what);
      default:
        return channels_ == 3 ? bad_colour("it has more than 3 entries") : bad_colour("an entry is " + what);
    }
  }

  bool bad_colour(std::string what) {
    // The key was a surface id in huemark's spelling, so the id spells it again.
    return fail(
        {.kind = Kind::BadColour, .key = fmt::format("\"0x{:08X}\"", entry_->first), .detail = std::move(what)});
  }

  // Places the fault on the line of the last byte the parser read: the end of the key or value
  // at fault (or, after a number, the byte just past it, which ends that number's line).
  bool fail(ColourMapError error) {
    const std::size_t read = static_cast<std::size_t>(*read_ - text_.data());
    error.line = line_and_column(text_, read > 0 ? read - 1 : 0).first;
    error_ = std::move(error);
    return false;
  }

  std::string_view text_;
  const char** read_;
  ColourMap map_;
  std::optional<ColourMapError> error_;
  int depth_ = 0;
  ColourMap::iterator entry_;  // the entry whose value is being read
  std::array<std::uint8_t, 3> colour_{};
  std::size_t channels_ = 0;
};

// The whole file, read to its end. Regular files are read into a buffer of their size; other
// files (a pipe from process substitution, a device) grow it as they go.
std::expected<std::string, ColourMapError> read_whole_file(const std::filesystem::path& path) {
  const auto unreadable = [](int code) {
    return std::unexpected(ColourMapError{.kind = Kind::Unreadable, .os_error = code});
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unreadable(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return unreadable(code);
  }
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxColourMapBytes) {
    ::close(fd);
    return std::unexpected(ColourMapError{.kind = Kind::TooLarge});
  }

  constexpr std::size_t kChunk = 64 * 1024;
  // One byte more than a regular file holds, so that its end is seen without a second buffer.
  std::size_t capacity = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : kChunk;
  std::string text;
  std::size_t used = 0;
  int error = 0;
  while (true) {
    if (used == capacity) capacity = std::min(2 * capacity, kMaxColourMapBytes + 1);
    text.resize(capacity);
    const ssize_t got = ::read(fd, text.data() + used, capacity - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
    if (used > kMaxColourMapBytes) break;
  }
  ::close(fd);
  if (error != 0) return unreadable(error);
  if (used > kMaxColourMapBytes) return std::unexpected(ColourMapError{.kind = Kind::TooLarge});
  text.resize(used);
  return text;
}

}  // namespace

std::string colour_map_error_text(const ColourMapError& error) {
  switch (error.kind) {
    case Kind::Unreadable:
      return dat::IoError::from_errno(error.os_error).text();
    case Kind::TooLarge:
      return "not a colour map: larger than 1 GiB";
    case Kind::Empty:
      return "not JSON: the file is empty";
    case Kind::NotJson:
      return fmt::format("not JSON: line {}, column {}: {}", error.line, error.column, error.detail);
    case Kind::NotAnObject:
      return fmt::format("not a colour map: line {}: the top level is {}, not an object", error.line, error.detail);
    case Kind::BadKey:
      return fmt::format("not a colour map: line {}: key {} is not \"0x\" and 8 upper-case hex digits", error.line,
                         error.key);
    case Kind::NotASurface:
      return fmt::format("not a colour map: line {}: key {} is not a surface id: its top byte is {}, not 08",
                         error.line, error.key, error.detail);
    case Kind::DuplicateId:
      return fmt::format("not a colour map: line {}: key {} appears more than once", error.line, error.key);
    case Kind::BadColour:
      return fmt::format("not a colour map: line {}: the value of {} is not [r, g, b] with integers 0 to 255: {}",
                         error.line, error.key, error.detail);
  }
  std::abort();
}

std::expected<ColourMap, ColourMapError> parse_colour_map(std::string_view text) {
  if (text.empty()) return std::unexpected(ColourMapError{.kind = Kind::Empty});
  const char* read = text.data();
  MapBuilder builder(text, &read);
  const bool parsed =
      json::sax_parse(TrackedCursor(text.data(), &read), TrackedCursor(text.data() + text.size(), &read), &builder);
  if (!parsed) return std::unexpected(std::move(*builder.error()));
  return std::move(builder.map());
}

std::expected<ColourMap, ColourMapError> read_colour_map(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_colour_map(*text);
}

}  // namespace huemark
