// Runs a command and prints the largest anonymous resident memory (RssAnon in
// /proc/PID/status) it was seen to hold: the memory a process allocates itself, without the
// page cache's pages that a mapping of a file brings in. The command's output goes where
// this program's goes.
//
//   peak_anon_memory COMMAND [ARG...]
//
// RssAnon is sampled every 200 microseconds, so a peak shorter than that may be missed; the
// last sample is taken when the command has exited but not yet been reaped, which catches
// what it held at its end.

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// RssAnon of process `pid` in kB, or -1 when it cannot be read.
long rss_anon_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: peak_anon_memory COMMAND [ARG...]\n");
    return 2;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("peak_anon_memory: fork");
    return 1;
  }
  if (pid == 0) {
    ::execvp(argv[1], argv + 1);
    std::perror("peak_anon_memory: exec");
    ::_exit(127);
  }
  long peak = 0;
  int status = 0;
  const timespec pause{0, 200'000};
  while (true) {
    // WNOWAIT leaves an exited child as it is, so its last status can still be read.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      break;
    }
    const long now = rss_anon_kb(pid);
    if (now > peak) peak = now;
    ::nanosleep(&pause, nullptr);
  }
  ::waitpid(pid, &status, 0);
  std::fprintf(stderr, "peak RssAnon: %ld kB\n", peak);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
