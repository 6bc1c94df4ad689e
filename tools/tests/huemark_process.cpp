/*
 * Starts test programs as child processes with fork and execve and gathers what they did.
 * run_program takes standard input from /dev/null and sends both output streams to files, waits
 * for the child, then reads those files into a ProcessResult and removes them. run_huemark,
 * run_explain and run_diff call it with a fixed binary. RunningProgram instead keeps the child's
 * standard error on a pipe so a test can read it while the child runs; finish reads the rest,
 * closes the pipe and reaps the child, and the destructor calls finish when no caller has.
 */
#include "huemark_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace huemark::testing {
// Binary mode hands back the bytes exactly as stored, with no line-ending translation.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ProcessResult run_program(const std::string& binary, const std::vector<std::string>& args,
                          const std::filesystem::path& working_dir, const std::filesystem::path& stdout_path,
                          const ProcessLimits& limits) {
  // Output goes to files rather than pipes, so neither stream can fill up and stall the child.
  const std::filesystem::path out_path = stdout_path.empty() ? working_dir / ".huemark.stdout" : stdout_path;
  // Standard error always goes to this fixed name in working_dir, and is read back and removed
  // once the child has ended.
  const std::filesystem::path err_path = working_dir / ".huemark.stderr";

  // storage owns the strings and argv points into them, so storage must stay alive until execve;
  // argv[0] is the binary itself and the null entry ends the list as execve requires.
  std::vector<std::string> storage{binary};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Made before the fork: the child only makes system calls until it execs.
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // O_TRUNC empties output left by an earlier run; O_CLOEXEC keeps these descriptors out of the
  // executed program, while the dup2 copies onto 0, 1 and 2 survive execve because dup2 clears
  // that flag on the copy.
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0 || err < 0) throw std::runtime_error("cannot open the streams of " + storage[0]);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot start " + storage[0]);
  if (pid == 0) {
    // Sets the soft and hard limit to the same value; a value of 0 counts as success without
    // calling setrlimit, which is how ProcessLimits leaves a limit unchanged.
    const auto limit = [](int resource, std::uint64_t bytes) {
      const rlimit value{bytes, bytes};
      return bytes == 0 || ::setrlimit(resource, &value) == 0;
    };
    // A setup failure exits with 126 and a failed execve with 127, through _exit so the child runs
    // no atexit handlers and flushes no stdio buffers copied from the parent.
    if (::chdir(working_dir.c_str()) != 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
        ::dup2(err, STDERR_FILENO) < 0 || !limit(RLIMIT_DATA, limits.data_bytes) ||
        !limit(RLIMIT_AS, limits.address_space_bytes)) {
      ::_exit(126);
    }
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  ::close(in);
  ::close(out);
  ::close(err);

  int status = 0;
  // Repeats waitpid until it succeeds, so the status is not lost when a wait is interrupted.
  while (::waitpid(pid, &status, 0) < 0) {
  }
  ProcessResult result;
  // A normal exit gives its code and signal 0; death by a signal gives exit_status -1 and the
  // signal number.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // When the caller names stdout_path, the output stays in that file and out is left empty.
  if (stdout_path.empty()) {
    result.out = read_file(out_path);
    std::filesystem::remove(out_path);
  }
  result.err = read_file(err_path);
  std::filesystem::remove(err_path);
  return result;
}

// Unlike run_program, the child keeps the caller's working directory, standard input and standard
// output, and runs under no limits; only standard error is replaced by the pipe's write end.
RunningProgram::RunningProgram(const std::string& binary, const std::vector<std::string>& args) {
  std::vector<std::string> storage{binary};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe for " + binary);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("cannot start " + binary);
  if (pid_ == 0) {
    if (::dup2(err[1], STDERR_FILENO) < 0) ::_exit(126);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  ::close(err[1]);
  // The parent has closed its write end, so read returns 0 once every holder of the write end in
  // the child has closed it; that is how the readers know the stream has ended.
  err_fd_ = err[0];
}

// Reaps the child and closes the pipe even when a test never called finish.
RunningProgram::~RunningProgram() {
  if (!finished_) (void)finish();
}

// Reads in chunks of up to 4096 bytes, so err_ may already hold text past the marker, and a later
// call or finish appends after it; a read error or end of stream stops the loop early.
const std::string& RunningProgram::read_err_until(std::string_view marker) {
  char buffer[4096];
  while (err_.find(marker) == std::string::npos) {
    const ssize_t got = ::read(err_fd_, buffer, sizeof buffer);
    if (got <= 0) break;
    err_.append(buffer, static_cast<std::size_t>(got));
  }
  return err_;
}

// Drains the pipe before waiting, so a child blocked on a full pipe can still exit; the returned
// value is the raw wait status, for WIFEXITED and the like.
int RunningProgram::finish() {
  char buffer[4096];
  for (ssize_t got = 0; (got = ::read(err_fd_, buffer, sizeof buffer)) > 0;) {
    err_.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(err_fd_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
  }
  finished_ = true;
  return status;
}

ProcessResult run_huemark(const std::vector<std::string>& args, const std::filesystem::path& working_dir,
                          const ProcessLimits& limits) {
  // HUEMARK_BINARY is a compile-time definition; with no stdout_path, standard output is captured
  // into result.out.
  return run_program(HUEMARK_BINARY, args, working_dir, {}, limits);
}

ProcessResult run_explain(const std::vector<std::string>& args, const std::filesystem::path& working_dir,
                          const std::filesystem::path& stdout_path) {
  // No limits are passed, so the explain binary runs under the caller's own limits.
  return run_program(HUEMARK_EXPLAIN_BINARY, args, working_dir, stdout_path);
}

ProcessResult run_diff(const std::vector<std::string>& args, const std::filesystem::path& working_dir,
                       const std::filesystem::path& stdout_path) {
  return run_program(HUEMARK_DIFF_BINARY, args, working_dir, stdout_path);
}

}  // namespace huemark::testing
