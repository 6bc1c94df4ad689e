#include "huemark-explain/explain_run.h"

#include <unistd.h>

#include <cerrno>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/io_error.h"
#include "huemark-explain/explanation.h"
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

}  // namespace

int explain(const ExplainCli& cli, const StatusSink& status, int out) {
  auto db = open_archive(cli.portal_dat, status);
  if (!db) return 1;

  const std::vector<std::uint32_t> asked = cli.ids.empty() ? sorted_surface_ids(*db) : cli.ids;
  dat::ArchiveReader reader(*db);
  SurfaceResolver resolver(reader);
  Tally tally;
  Output output(out);
  const auto explain_one = [&](const SurfaceResolution& resolution) {
    tally.add(resolution);
    if (cli.failed_only && resolution.result) return;
    output.add(cli.json ? explanation_json(resolution) : explanation_text(resolution));
  };
  const auto say_why_not = [&](std::uint32_t id) {
    const NotExplained why = db->files().contains(id) ? NotExplained::NotASurface : NotExplained::Missing;
    output.add(cli.json ? explanation_json(id, why) : explanation_text(id, why));
  };
  const auto is_surface = [&](std::uint32_t id) { return is_surface_id(id) && db->files().contains(id); };

  // The surfaces in the order asked for, the ids that are no surface said in their place.
  for (const std::uint32_t id : asked) {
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
  status(done_line(tally.solid + tally.textured, tally));
  return 0;
}

}  // namespace huemark
