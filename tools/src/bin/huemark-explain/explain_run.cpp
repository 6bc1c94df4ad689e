#include "huemark-explain/explain_run.h"

#include <unistd.h>

#include <cerrno>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "error/io_error.h"
#include "huemark-explain/explanation.h"
#include "huemark-explain/texture_png.h"
#include "surface_colours/archive_opening.h"
#include "surface_colours/run_error.h"
#include "surface_colours/run_status.h"
#include "surface_colours/surface_ids.h"
#include "surface_colours/surface_resolver.h"

namespace huemark {
namespace {

// Collects the output and writes it in pieces of a few dozen kilobytes; the first failure
// to write is kept (as an errno value) and nothing more is written after it.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}

  void add(std::string_view text) {
    buffer_ += text;
    if (buffer_.size() >= kFlushAt) write_out();
  }

  // Writes what is left; 0, or the errno value of the first failed write.
  [[nodiscard]] int finish() {
    write_out();
    return error_;
  }

 private:
  void write_out() {
    std::string_view rest = buffer_;
    while (error_ == 0 && !rest.empty()) {
      const ssize_t wrote = ::write(fd_, rest.data(), rest.size());
      if (wrote < 0) {
        if (errno != EINTR) error_ = errno;
        continue;
      }
      rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    buffer_.clear();
  }

  static constexpr std::size_t kFlushAt = 64 * 1024;
  int fd_;
  int error_ = 0;
  std::string buffer_;
};

// The PNG of each (texture, palette) pair that explained surfaces resolve through, written
// the first time a surface needs it and shared by the others.
class TexturePngs {
 public:
  TexturePngs(std::filesystem::path dir, SurfaceResolver& resolver) : dir_(std::move(dir)), resolver_(resolver) {}

  // The name of the PNG of the pixels `resolution`'s colour was counted from, written now if it
  // is not yet; nothing for a surface without one (solid, failed, a texture without pixels).
  [[nodiscard]] std::expected<std::optional<std::string>, RunError> for_surface(const SurfaceResolution& resolution) {
    if (!resolution.result || resolution.result->source != ColourSource::Textured || !resolution.texture) {
      return std::nullopt;
    }
    const TexturePath& path = *resolution.texture;
    if (!path.texture_id || path.width <= 0 || path.height <= 0) return std::nullopt;
    std::string name = texture_png_name(*path.texture_id, path.palette_id);
    if (written_.contains(name)) return name;
    // The texture decoded once already; it decodes again unless the archive changed meanwhile.
    const auto pixels = resolver_.texture_pixels(path);
    if (!pixels) return std::nullopt;
    const auto width = static_cast<std::uint32_t>(path.width);
    const auto height = static_cast<std::uint32_t>(path.height);
    if (auto wrote = write_texture_png(*pixels, width, height, dir_, name); !wrote) {
      return std::unexpected(std::move(wrote.error()));
    }
    written_.insert(name);
    return name;
  }

 private:
  std::filesystem::path dir_;
  SurfaceResolver& resolver_;
  std::unordered_set<std::string> written_;
};

}  // namespace

int explain(const ExplainCli& cli, const StatusSink& status, int out) {
  auto db = open_archive(cli.portal_dat, status);
  if (!db) return 1;

  if (!cli.png_dir.empty()) {
    if (auto made = create_texture_directory(cli.png_dir); !made) {
      report(status, made.error());
      return 1;
    }
  }
  const std::vector<std::uint32_t> asked = cli.ids.empty() ? sorted_surface_ids(*db) : cli.ids;
  dat::ArchiveReader reader(*db);
  SurfaceResolver resolver(reader, Findings::Evidence);
  std::optional<TexturePngs> pngs;
  if (!cli.png_dir.empty()) pngs.emplace(cli.png_dir, resolver);
  Tally tally;
  Output output(out);
  std::optional<RunError> failed;  // a PNG that could not be written ends the run
  const auto explain_one = [&](const SurfaceResolution& resolution) {
    tally.add(resolution);
    if (cli.failed_only && resolution.result) return;
    std::optional<std::string> png;
    if (pngs) {
      auto written = pngs->for_surface(resolution);
      if (!written) {
        failed = std::move(written.error());
        return;
      }
      png = std::move(*written);
    }
    output.add(cli.json ? explanation_json(resolution, png) : explanation_text(resolution, png));
  };
  const auto say_why_not = [&](std::uint32_t id) {
    const NotExplained why = db->files().contains(id) ? NotExplained::NotASurface : NotExplained::Missing;
    output.add(cli.json ? explanation_json(id, why) : explanation_text(id, why));
  };
  const auto is_surface = [&](std::uint32_t id) { return is_surface_id(id) && db->files().contains(id); };

  // The surfaces in the order asked for, the ids that are no surface said in their place.
  for (const std::uint32_t id : asked) {
    if (failed) break;
    if (is_surface(id)) {
      resolver.resolve(std::span(&id, 1), explain_one);
    } else {
      say_why_not(id);
    }
  }

  if (const int error = output.finish(); error != 0) {
    report(status, RunError{"write standard output", {dat::IoError::from_errno(error).text()}});
    return 1;
  }
  if (failed) {
    report(status, *failed);
    return 1;
  }
  status(done_line(tally.solid + tally.textured, tally));
  return 0;
}

}  // namespace huemark
