#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace huemark::testing {

// What one run of the built huemark binary did.
struct ProcessResult {
  int exit_status = -1;  // -1 when it did not exit normally
  int signal = 0;        // the signal that ended it, if one did
  std::string out;       // standard output
  std::string err;       // standard error
};

// Resource limits to run a program under; 0 leaves a limit as it is.
struct ProcessLimits {
  // RLIMIT_DATA: the anonymous memory the program may allocate (heap and private mappings;
  // a read-only mapping of a file does not count), as its own memory is measured.
  std::uint64_t data_bytes = 0;
  // RLIMIT_AS: its whole address space, as `ulimit -v` sets it.
  std::uint64_t address_space_bytes = 0;
};

// The whole content of the file at `path` (empty when it cannot be read).
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// Runs `binary` with `args`, in `working_dir`, under `limits`, and waits for it. Standard
// output goes to `stdout_path` when one is given (and is then not read back).
[[nodiscard]] ProcessResult run_program(const std::string& binary, const std::vector<std::string>& args,
                                        const std::filesystem::path& working_dir,
                                        const std::filesystem::path& stdout_path = {},
                                        const ProcessLimits& limits = {});

// Runs the huemark binary under test with `args`, in `working_dir`, and waits for it.
[[nodiscard]] ProcessResult run_huemark(const std::vector<std::string>& args, const std::filesystem::path& working_dir,
                                        const ProcessLimits& limits = {});

// A program started with its standard error on a pipe, for tests that act on it while it
// runs (cut its archive short, send it a signal).
class RunningProgram {
 public:
  // Starts `binary` with `args`; throws std::runtime_error when it cannot.
  RunningProgram(const std::string& binary, const std::vector<std::string>& args);
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram();

  [[nodiscard]] int pid() const noexcept { return pid_; }
  // Reads standard error until `marker` has come (or the stream ends); returns what came so far.
  const std::string& read_err_until(std::string_view marker);
  // Reads the rest of standard error and waits for the program to end; its wait status.
  [[nodiscard]] int finish();
  [[nodiscard]] const std::string& err() const noexcept { return err_; }

 private:
  int pid_ = -1;
  int err_fd_ = -1;
  std::string err_;
  bool finished_ = false;
};

// Runs the huemark-explain binary under test likewise.
[[nodiscard]] ProcessResult run_explain(const std::vector<std::string>& args,
                                        const std::filesystem::path& working_dir,
                                        const std::filesystem::path& stdout_path = {});

// Runs the huemark-diff binary under test likewise.
[[nodiscard]] ProcessResult run_diff(const std::vector<std::string>& args, const std::filesystem::path& working_dir,
                                     const std::filesystem::path& stdout_path = {});

}  // namespace huemark::testing
