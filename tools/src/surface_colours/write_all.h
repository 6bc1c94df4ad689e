#pragma once

#include <string_view>

namespace huemark {

// Writes all of `text` to the file descriptor `fd`, going on after short writes and signals.
// Returns 0, or the errno value of the write that failed (ENOSPC for /dev/full, EBADF for a
// closed descriptor, EPIPE for a pipe whose reader left where SIGPIPE is ignored).
[[nodiscard]] int write_all(int fd, std::string_view text);

}  // namespace huemark
