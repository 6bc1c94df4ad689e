#include "huemark-explain/texture_png.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "error/io_error.h"
#include "utils/lossy_utf8.h"

namespace huemark {
namespace {

std::string path_text(const std::filesystem::path& path) { return dat::lossy_utf8(path.native()); }

RunError os_error(std::string context, int code) {
  return RunError{std::move(context), {dat::IoError::from_errno(code).text()}};
}

// Where libpng's output goes: a buffer that is written to the file a few dozen kilobytes
// at a time (libpng hands over each chunk's length, type, data and checksum separately).
// The first failure is kept, as an errno value, or as the encoder's message.
struct PngSink {
  static constexpr std::size_t kFlushAt = 64 * 1024;

  explicit PngSink(int fd) : fd(fd) { buffer.reserve(kFlushAt); }

  // 0, or the errno value of the failed write.
  int flush() {
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t wrote = ::write(fd, buffer.data() + done, buffer.size() - done);
      if (wrote < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += static_cast<std::size_t>(wrote);
    }
    buffer.clear();
    return 0;
  }

  int fd;
  std::vector<std::uint8_t> buffer;
  int os_error = 0;
  char encoder_message[160] = {};
};

// libpng gives up by longjmp from its error callback. No C++ frame with a destructor may lie
// between that and the setjmp in encode(): the callbacks and encode() hold none.
[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  if (sink->encoder_message[0] == '\0') {
    std::strncpy(sink->encoder_message, message, sizeof sink->encoder_message - 1);
  }
  png_longjmp(png, 1);
}

// Warnings concern what libpng chose to do, not the pixels; library code prints nothing.
void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, std::size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (sink->buffer.size() + length > PngSink::kFlushAt) {
    sink->os_error = sink->flush();
    if (sink->os_error != 0) png_error(png, "write failed");
  }
  // A piece larger than the buffer goes through it anyway: it grows once, and is written next.
  sink->buffer.insert(sink->buffer.end(), data, data + length);
}

void on_png_flush(png_structp) {}

bool all_opaque(std::span<const std::uint8_t> rgba) {
  for (std::size_t alpha = 3; alpha < rgba.size(); alpha += 4) {
    if (rgba[alpha] != 255) return false;
  }
  return true;
}

// Encodes the image through `png` into its sink. Returns false when libpng gave up.
bool encode(png_structp png, png_infop info, const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
            bool opaque, PngEffort effort) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  // libpng's own limit is a million pixels a side; a PNG may have 2^31 - 1.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_IHDR(png, info, width, height, 8, opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  switch (effort) {
    case PngEffort::kFast:
      png_set_compression_level(png, 1);
      png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
      break;
    case PngEffort::kLibraryDefault:
      break;
  }
  png_write_info(png, info);
  // The rows stay RGBA in memory; for an RGB file libpng drops the fourth byte as it writes.
  if (opaque) png_set_filler(png, 0, PNG_FILLER_AFTER);
  const std::size_t stride = std::size_t{4} * width;
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, rgba + y * stride);
  png_write_end(png, nullptr);
  return true;
}

// Writes the PNG to the open file `fd`. Returns the error's cause, or nothing.
std::optional<std::string> write_png(int fd, std::span<const std::uint8_t> rgba, std::uint32_t width,
                                     std::uint32_t height, PngEffort effort) {
  PngSink sink(fd);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
  if (png == nullptr) return "the PNG encoder could not start";
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return "the PNG encoder could not start";
  }
  png_set_write_fn(png, &sink, on_png_write, on_png_flush);
  const bool encoded = encode(png, info, rgba.data(), width, height, all_opaque(rgba), effort);
  png_destroy_write_struct(&png, &info);
  if (sink.os_error != 0) return dat::IoError::from_errno(sink.os_error).text();
  if (!encoded) return fmt::format("the PNG encoder failed: {}", sink.encoder_message);
  if (const int error = sink.flush(); error != 0) return dat::IoError::from_errno(error).text();
  return std::nullopt;
}

// Opens a new file beside `target` for its content, named after it so that a leftover of a
// killed run says what it was. Returns the descriptor and name, or an errno value.
std::expected<std::pair<int, std::filesystem::path>, int> open_temporary(const std::filesystem::path& dir,
                                                                         std::string_view name) {
  const int pid = ::getpid();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path temp = dir / fmt::format(".{}.{}-{}.tmp", name, pid, attempt);
    // 0666 under the process's mask, as any new output file gets.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{fd, std::move(temp)};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

}  // namespace

std::string texture_png_name(std::uint32_t texture_id, std::optional<std::uint32_t> palette_id) {
  if (palette_id) return fmt::format("0x{:08X}_0x{:08X}.png", texture_id, *palette_id);
  return fmt::format("0x{:08X}.png", texture_id);
}

std::expected<void, RunError> create_texture_directory(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return std::unexpected(os_error(fmt::format("create dir {}", path_text(dir)), error.value()));
  return {};
}

std::expected<void, RunError> write_texture_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                std::uint32_t height, const std::filesystem::path& dir,
                                                std::string_view name, PngEffort effort) {
  const std::filesystem::path target = dir / name;
  const auto failed = [&](std::string cause) {
    return std::unexpected(RunError{fmt::format("write {}", path_text(target)), {std::move(cause)}});
  };
  if (width == 0 || height == 0) {
    return failed(fmt::format("a texture of {}x{} pixels has nothing to show, and a PNG cannot be empty", width,
                              height));
  }
  // The caller's buffer and dimensions come from one decode: a mismatch is a fault here.
  const std::size_t pixels = rgba.size() / 4;
  if (rgba.size() % 4 != 0 || pixels % width != 0 || pixels / width != height) std::abort();

  const auto temporary = open_temporary(dir, name);
  if (!temporary) return failed(dat::IoError::from_errno(temporary.error()).text());
  const auto& [fd, temp] = *temporary;

  std::optional<std::string> cause = write_png(fd, rgba, width, height, effort);
  if (::close(fd) != 0 && !cause) cause = dat::IoError::from_errno(errno).text();
  if (!cause && ::rename(temp.c_str(), target.c_str()) != 0) cause = dat::IoError::from_errno(errno).text();
  if (cause) {
    ::unlink(temp.c_str());
    return failed(std::move(*cause));
  }
  return {};
}

}  // namespace huemark
