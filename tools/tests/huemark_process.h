#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace huemark::testing {

// What one run of the built huemark binary did.
struct ProcessResult {
  int exit_status = -1;  // -1 when it did not exit normally (a signal)
  std::string out;       // standard output
  std::string err;       // standard error
  std::chrono::milliseconds elapsed{0};
  long peak_rss_kb = 0;  // the child's own peak resident set
};

// The whole content of the file at `path` (empty when it cannot be read).
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// Runs `binary` with `args`, in `working_dir`, and waits for it. Standard output goes to
// `stdout_path` when one is given (and is then not read back).
[[nodiscard]] ProcessResult run_program(const std::string& binary, const std::vector<std::string>& args,
                                        const std::filesystem::path& working_dir,
                                        const std::filesystem::path& stdout_path = {});

// Runs the huemark binary under test with `args`, in `working_dir`, and waits for it.
[[nodiscard]] ProcessResult run_huemark(const std::vector<std::string>& args,
                                        const std::filesystem::path& working_dir);

// Runs the huemark-explain binary under test likewise.
[[nodiscard]] ProcessResult run_explain(const std::vector<std::string>& args,
                                        const std::filesystem::path& working_dir,
                                        const std::filesystem::path& stdout_path = {});

}  // namespace huemark::testing
