#include "huemark_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace huemark::testing {
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ProcessResult run_program(const std::string& binary, const std::vector<std::string>& args,
                          const std::filesystem::path& working_dir, const std::filesystem::path& stdout_path) {
  // Output goes to files rather than pipes, so neither stream can fill up and stall the child.
  const std::filesystem::path out_path = stdout_path.empty() ? working_dir / ".huemark.stdout" : stdout_path;
  const std::filesystem::path err_path = working_dir / ".huemark.stderr";

  std::vector<std::string> storage{binary};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  const auto started = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + storage[0]);

  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  ProcessResult result;
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.peak_rss_kb = usage.ru_maxrss;
  if (stdout_path.empty()) {
    result.out = read_file(out_path);
    std::filesystem::remove(out_path);
  }
  result.err = read_file(err_path);
  std::filesystem::remove(err_path);
  return result;
}

ProcessResult run_huemark(const std::vector<std::string>& args, const std::filesystem::path& working_dir) {
  return run_program(HUEMARK_BINARY, args, working_dir);
}

ProcessResult run_explain(const std::vector<std::string>& args, const std::filesystem::path& working_dir,
                          const std::filesystem::path& stdout_path) {
  return run_program(HUEMARK_EXPLAIN_BINARY, args, working_dir, stdout_path);
}

}  // namespace huemark::testing
